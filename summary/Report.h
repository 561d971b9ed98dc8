// What a run did: per keyword and in all, for the summary and the exit code.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "summary/ExitCodes.h"

namespace run {

// One keyword of the run. Its counts are its own, not the run's so far.
struct KeywordReport {
  std::string keyword;  // UTF-8
  int exitCode = kExitOk;
  int pages = 0;
  int rows = 0;
  int rowsLost = 0;
  int snapshots = 0;
  // Rows the archive had not seen for this site and keyword before this run
  // (its part before a --resume included); none without an archive.
  std::optional<int> newRows;
  int restedAtStep = 0;
  bool ran = false;  // false: the run had ended before its turn
  // Pages tried again, and new logins after the site ended the session.
  int retries = 0;
  int newLogins = 0;
  // Ended in a run before this one (--resume): not searched again.
  bool endedBefore = false;
  // The one line that told why it failed; empty when it did not.
  std::string message;
  std::time_t started = 0;
  std::time_t ended = 0;
};

// One worker of a parallel run.
struct WorkerReport {
  std::string name;   // "w1"
  std::string where;  // its browser: "local", an endpoint or a server, redacted
  int keywords = 0;   // searched to their end by it
  int pages = 0;
  int rows = 0;
  double seconds = 0;  // from the run's start to its last keyword's end
};

struct RunReport {
  int exitCode = kExitOk;
  int pages = 0;
  int rows = 0;
  int rowsLost = 0;
  int snapshots = 0;
  std::optional<int> newRows;  // over the keywords; none without an archive
  int restedAtStep = 0;
  double seconds = 0;
  std::vector<KeywordReport> keywords;
  std::vector<WorkerReport> workers;  // a parallel run's; empty otherwise
};

}  // namespace run
