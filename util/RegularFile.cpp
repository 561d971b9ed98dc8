/*
 * Opens a file and judges it by its descriptor, then reads it whole within a byte limit.
 * ReadRegularFile goes on only if OpenRegularFile reports no problem, and Described turns the
 * outcome into message text. Failures travel as a Problem value, with errno saved beside it where
 * a system call failed.
 */
#include "util/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace util {

OpenedFile OpenRegularFile(const std::filesystem::path& file) {
  using Problem = RegularFileRead::Problem;
  OpenedFile opened;
  // O_NONBLOCK: opening a FIFO waits for a writer otherwise, before any
  // check could refuse it.
  opened.fd = Fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // fstat runs only on a valid descriptor, and errno is saved at once, from whichever call failed.
  // A folder can be opened for reading, so only the mode tells it apart.
  if (!opened.fd.valid() || ::fstat(opened.fd.get(), &opened.info) != 0) {
    opened.problem = Problem::kCannotOpen;
    opened.errorNumber = errno;
  } else if (S_ISDIR(opened.info.st_mode)) {
    opened.problem = Problem::kFolder;
  } else if (!S_ISREG(opened.info.st_mode)) {
    opened.problem = Problem::kNotRegularFile;
  }
  return opened;
}

RegularFileRead ReadRegularFile(const std::filesystem::path& file, std::size_t limit) {
  using Problem = RegularFileRead::Problem;
  RegularFileRead read;
  const OpenedFile opened = OpenRegularFile(file);
  if (opened.problem != Problem::kNone) {
    read.problem = opened.problem;
    read.errorNumber = opened.errorNumber;
    return read;
  }
  // `opened` owns the descriptor and closes it on every return below.
  const Fd& fd = opened.fd;
  const struct stat& st = opened.info;
  // Refuses by the reported size before reading anything; a file of exactly `limit` bytes is
  // accepted.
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
      // Content counts only with kNone, so a partial read is not handed out.
      read.content.clear();
      return read;
    }
    // End of file: problem is still kNone, and an empty file succeeds with empty content.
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

// `limit` should be the one given to ReadRegularFile, as the result does not carry it.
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
      // The shift divides by 1048576 and rounds down: 5242880 gives "5 MB".
      return "is larger than " + std::to_string(limit >> 20) + " MB";
  }
  return {};
}

}  // namespace util
