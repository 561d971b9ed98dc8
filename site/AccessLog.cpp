/*
 * Formats one line per response and stores it under a mutex in a bounded deque and, while a file
 * is open, in that file too. Add passes the target through MaskSecrets before anything is stored.
 * Open switches the file without touching the lines in memory, and Lines returns a copy of them.
 */
#include "site/AccessLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace site {
namespace {

// UTC with milliseconds, e.g. "2009-04-04T12:34:56.789Z".
std::string Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return buffer;
}

}  // namespace

std::string MaskSecrets(std::string_view target) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, question + 1));
  std::string_view query = target.substr(question + 1);
  bool first = true;
  while (true) {
    const std::size_t amp = query.find('&');
    // On the last pair `amp` is npos, so substr takes the rest. "/a?id=x&passwd=y&n=1" becomes
    // "/a?id=x&passwd=***&n=1".
    const std::string_view pair = query.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == "passwd") {
      out += "passwd=***";
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

bool AccessLog::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (file_.is_open()) file_.close();
  if (path.empty()) return true;
  // If this fails, Add finds no open file and goes on logging in memory.
  file_.open(path, std::ios::out | std::ios::app);
  return file_.is_open();
}

void AccessLog::Add(std::string_view method, std::string_view target, int status) {
  std::string line = Now();
  line += ' ';
  // A dash stands in for an empty field, so that the line keeps its four columns.
  line += method.empty() ? "-" : method;
  line += ' ';
  line += target.empty() ? "-" : MaskSecrets(target);
  line += ' ';
  line += std::to_string(status);
  // Locked only now: the line is built from local data, and the mutex keeps lines whole and in the
  // same order in both places.
  std::lock_guard lock(mutex_);
  if (file_.is_open()) {
    file_ << line << '\n';
    file_.flush();
  }
  lines_.push_back(std::move(line));
  // Each call adds one line, so dropping one is enough to hold the limit.
  if (lines_.size() > kMaxLines) lines_.pop_front();
}

std::vector<std::string> AccessLog::Lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

}  // namespace site
