#include "util/PasswordFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/Fd.h"
#include "util/RegularFile.h"

namespace util {

PasswordFileRead ReadPasswordFile(const std::filesystem::path& file) {
  using Problem = PasswordFileRead::Problem;
  PasswordFileRead result;
  const OpenedFile opened = OpenRegularFile(file);
  if (opened.problem == RegularFileRead::Problem::kCannotOpen) {
    result.problem = Problem::kCannotOpen;
    result.errorNumber = opened.errorNumber;
    return result;
  }
  if (opened.problem != RegularFileRead::Problem::kNone) {
    result.problem = Problem::kNotRegularFile;
    return result;
  }
  const Fd& fd = opened.fd;
  const struct stat& st = opened.info;
  // Through a symbolic link the opened file is its target: a link of one's
  // own to another user's file is still another user's file.
  if (st.st_uid != ::geteuid()) {
    result.problem = Problem::kOtherOwner;
    return result;
  }
  if ((st.st_mode & 077) != 0) {
    result.problem = Problem::kReadableByOthers;
    result.mode = static_cast<unsigned>(st.st_mode & 07777);
    return result;
  }
  // Only the first line counts, and a password is never this long: a huge
  // file named by mistake is not read whole.
  constexpr std::size_t kMaxLine = 64 * 1024;
  std::string line;
  char buffer[4096];
  while (line.find('\n') == std::string::npos && line.size() < kMaxLine) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;  // a signal before any byte: nothing lost
    if (n < 0) {
      result.problem = Problem::kCannotRead;
      result.errorNumber = errno;
      return result;
    }
    if (n == 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  line.resize(std::min(line.find('\n'), line.size()));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    result.problem = Problem::kEmpty;
    return result;
  }
  result.password = std::move(line);
  return result;
}

}  // namespace util
