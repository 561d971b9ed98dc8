#include "util/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/Fd.h"

namespace util {

RegularFileRead ReadRegularFile(const std::filesystem::path& file, std::size_t limit) {
  using Problem = RegularFileRead::Problem;
  RegularFileRead read;
  // O_NONBLOCK: opening a FIFO waits for a writer otherwise, before any
  // check could refuse it.
  const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    read.problem = Problem::kCannotOpen;
    read.errorNumber = errno;
    return read;
  }
  if (S_ISDIR(st.st_mode)) {
    read.problem = Problem::kFolder;
    return read;
  }
  if (!S_ISREG(st.st_mode)) {
    read.problem = Problem::kNotRegularFile;
    return read;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    read.problem = Problem::kTooLarge;
    return read;
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read.problem = Problem::kCannotRead;
      read.errorNumber = errno;
      read.content.clear();
      return read;
    }
    if (n == 0) return read;
    // It may have grown since it was looked at.
    if (read.content.size() + static_cast<std::size_t>(n) > limit) {
      read.problem = Problem::kTooLarge;
      read.content.clear();
      return read;
    }
    read.content.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string Described(const RegularFileRead& read, std::size_t limit) {
  using Problem = RegularFileRead::Problem;
  switch (read.problem) {
    case Problem::kNone:
      return {};
    case Problem::kCannotOpen:
    case Problem::kCannotRead:
      return "cannot be read: " + ErrnoText(read.errorNumber);
    case Problem::kFolder:
      return "is a folder, not a file";
    case Problem::kNotRegularFile:
      return "is not a regular file (a FIFO, a socket or a device), which is not read";
    case Problem::kTooLarge:
      return "is larger than " + std::to_string(limit >> 20) + " MB";
  }
  return {};
}

}  // namespace util
