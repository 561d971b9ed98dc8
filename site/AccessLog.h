// The site's access log: one line per response, kept in memory for the tests
// (which prove with it, for instance, that a pop-up page was never requested)
// and appended to a file when one is given.
#pragma once

#include <cstddef>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace site {

// The request target with the value of every "passwd" query parameter
// replaced by "***", so a password sent in an address never reaches a log.
std::string MaskSecrets(std::string_view target);

class AccessLog {
 public:
  // Opens `path` for appending; an empty path keeps the log in memory only.
  // False when the file cannot be opened.
  bool Open(const std::string& path);
  // Writes "time method target status"; safe from any thread.
  void Add(std::string_view method, std::string_view target, int status);
  std::vector<std::string> Lines() const;

 private:
  // Enough for any test or demo session; older lines go first.
  static constexpr std::size_t kMaxLines = 100000;

  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  std::ofstream file_;
};

}  // namespace site
