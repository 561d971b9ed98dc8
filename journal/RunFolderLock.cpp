/*
 * Tries once to take an exclusive flock on a folder and reports the outcome as a lock, an error or
 * a warning. When another process has the folder, the device and inode read from the open
 * descriptor are looked up in /proc/locks, and the pid found there is given a name for the
 * message. The lookup only words the error; flock alone decides who gets the folder.
 */
#include "journal/RunFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace run {
namespace {

namespace fs = std::filesystem;

// The process that holds a flock on the file `st` describes, as the kernel
// lists it ("1: FLOCK  ADVISORY  WRITE 1234 fe:00:1095 0 EOF"); 0 when none
// is listed (another pid namespace, say).
pid_t Holder(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, device;
    pid_t pid = 0;
    if (!(fields >> number >> kind >> mode >> access >> pid >> device) || kind != "FLOCK") {
      continue;  // another kind, or a waiter ("1: -> FLOCK ...")
    }
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    // Device numbers are listed in hex, the inode in decimal: "fe:00:1095" is major 254, minor 0,
    // inode 1095.
    if (std::sscanf(device.c_str(), "%x:%x:%lu", &major, &minor, &inode) == 3 &&
        major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino) {
      return pid;
    }
  }
  return 0;
}

// A process that ended since the lookup has no comm to read, so the pid stands alone.
std::string Described(pid_t pid) {
  if (pid <= 0) return "another process";
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return "process " + std::to_string(pid) + (name.empty() ? "" : ", " + name);
}

}  // namespace

RunFolderLock::Taken RunFolderLock::Take(const fs::path& folder) {
  Taken taken;
  std::error_code ec;
  fs::path shown = fs::canonical(folder, ec);
  if (ec) shown = fs::absolute(folder, ec);
  util::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    taken.error = "the folder " + shown.string() + " cannot be opened: " + util::ErrnoText(errno);
    return taken;
  }
  // LOCK_NB makes a held lock fail with EWOULDBLOCK instead of waiting; only an interrupted call
  // is repeated.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      taken.error = "the folder " + shown.string() + " is in use by another run (" +
                    Described(Holder(st)) +
                    "): its Result.txt, journal and staged keywords are that run's until it "
                    "ends; wait for it to end, or start this run in another folder";
    } else {
      // Here both `lock` and `error` stay empty, so a caller must not take a null lock alone for a
      // refusal.
      taken.warning = "the folder " + shown.string() + " cannot be locked (" +
                      util::ErrnoText(errno) +
                      "); make sure that no other run works in it at the same time";
    }
    return taken;
  }
  // The flock belongs to the open file description, so the descriptor must live on in the returned
  // object.
  taken.lock = std::make_unique<RunFolderLock>(Key{}, std::move(fd));
  return taken;
}

}  // namespace run
