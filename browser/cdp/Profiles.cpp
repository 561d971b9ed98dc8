#include "browser/cdp/Profiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "util/Fd.h"

namespace browser::cdp {
namespace fs = std::filesystem;

namespace {

// A small file read whole; nothing when it cannot be opened. O_NOFOLLOW: a
// link planted in a profile folder is no record of ours.
std::optional<std::string> ReadSmallFile(const fs::path& path) {
  util::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[1024];
  while (text.size() < 64 * 1024) {
    const util::ReadOutcome r = util::ReadSome(fd.get(), buffer, sizeof buffer);
    if (r.status == util::IoStatus::Ok) {
      text.append(buffer, r.bytes);
    } else if (r.status == util::IoStatus::Eof) {
      return text;
    } else {
      return std::nullopt;
    }
  }
  return text;
}

std::string BootId() {
  std::string id = ReadSmallFile("/proc/sys/kernel/random/boot_id").value_or("");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// Field 22 of /proc/PID/stat, counted after the command name, which is in
// parentheses and may itself hold spaces and parentheses.
std::optional<unsigned long long> StartTicks(pid_t pid) {
  const auto stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  // After the name: state (3), ppid (4) ... starttime (22).
  for (int n = 3; n <= 22; ++n) {
    if (!(fields >> field)) return std::nullopt;
  }
  try {
    return std::stoull(field);
  } catch (...) {
    return std::nullopt;
  }
}

std::string PidNamespace() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/ns/pid", ec).string();
}

// Whether the owner is known to have ended. Anything this process cannot
// tell (no /proc, another process id namespace) counts as running.
bool Ended(const ProfileOwner& owner) {
  const std::string boot = BootId();
  if (boot.empty() || owner.pidNamespace != PidNamespace()) return false;
  if (owner.bootId != boot) return true;  // the machine has rebooted since
  const auto now = OwnerOf(owner.pid);
  return !now || now->startTicks != owner.startTicks;
}

void WriteAllOrNothing(const fs::path& file, const std::string& text) {
  util::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  // Without a record the folder is never swept: a folder left behind is the
  // worst that comes of it, so a record that cannot be written fails nothing.
  if (!fd) return;
  if (!util::WriteAll(fd.get(), text)) {
    fd.Close();
    ::unlink(file.c_str());
  }
}

}  // namespace

fs::path ProfileParent() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
}

std::optional<ProfileOwner> OwnerOf(pid_t pid) {
  const auto ticks = StartTicks(pid);
  if (!ticks) return std::nullopt;
  return ProfileOwner{pid, *ticks, BootId(), PidNamespace()};
}

std::string OwnerRecordText(const ProfileOwner& owner) {
  return "pid " + std::to_string(owner.pid) + "\nstart " + std::to_string(owner.startTicks) +
         "\nboot " + owner.bootId + "\npidns " + owner.pidNamespace + "\n";
}

std::optional<ProfileOwner> ParseOwnerRecord(const std::string& text) {
  std::istringstream in(text);
  std::string pidKey, startKey, bootKey, namespaceKey;
  long long pid = 0;
  ProfileOwner owner;
  if (!(in >> pidKey >> pid >> startKey >> owner.startTicks >> bootKey >> owner.bootId >>
        namespaceKey >> owner.pidNamespace) ||
      pidKey != "pid" || startKey != "start" || bootKey != "boot" || namespaceKey != "pidns" ||
      pid <= 0) {
    return std::nullopt;
  }
  owner.pid = static_cast<pid_t>(pid);
  return owner;
}

std::string MakeProfileDir(std::string& error) {
  std::string pattern = (ProfileParent() / (std::string(kProfilePrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error =
        "cannot create a temporary browser profile in " + pattern + ": " + util::ErrnoText(errno);
    return {};
  }
  if (const auto self = OwnerOf(::getpid())) {
    WriteAllOrNothing(fs::path(pattern) / kOwnerRecordName, OwnerRecordText(*self));
  }
  return pattern;
}

int SweepStaleProfiles(const fs::path& parent) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path folder = it->path();
    if (folder.filename().string().rfind(kProfilePrefix, 0) != 0) continue;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    const auto text = ReadSmallFile(folder / kOwnerRecordName);
    const auto owner = text ? ParseOwnerRecord(*text) : std::nullopt;
    if (!owner || !Ended(*owner)) continue;
    std::error_code ignored;  // what cannot go now is tried again at the next start
    if (fs::remove_all(folder, ignored) > 0 && !ignored) removed++;
  }
  return removed;
}

}  // namespace browser::cdp
