// What a run did: per keyword and in all, for the summary and the exit code.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "summary/ExitCodes.h"
#include "summary/KeywordProgress.h"
#include "util/ResultFile.h"

namespace run {

// One keyword of the run. Its counts are the keyword's whole, whichever run
// and worker harvested them; `before` tells the part of runs before this one.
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
  // Rows the last run to search this keyword to its end had and this one has
  // not: none without an archive, nor when this search did not reach its end
  // (then `goneUnknown` says why: a search cut short proves no absence).
  std::optional<int> goneRows;
  std::string goneUnknown;
  // It went to its last page: no "다음" was left.
  bool complete = false;
  int restedAtStep = 0;
  bool ran = false;  // false: the run had ended before its turn
  // Pages tried again, and new logins after the site ended the session.
  int retries = 0;
  int newLogins = 0;
  // Ended in a run before this one (--resume): not searched again.
  bool endedBefore = false;
  // It did not end (its browser was lost, or a signal stopped it): --resume
  // goes on with it.
  bool resumable = false;
  // The one line that told why it failed or stopped; empty when it did not.
  std::string message;
  // The result page it was on when it failed or stopped (1 for the first);
  // 0 when it did not, or stopped before its first result page.
  int stoppedAtPage = 0;
  // Of its pages, rows and snapshots, those of a run before this one (a
  // keyword --resume went on with, or one that ended before).
  KeywordFigures before;
  // Pictures whose capture failed: each table's rows went out without one.
  int capturesFailed = 0;
  // The file that holds its rows: "Result.txt", or its stage while it waits
  // for the keywords before it. Empty when it has none.
  std::string rowsIn;
  // Whether its rows still wait in a stage rather than in "Result.txt".
  [[nodiscard]] bool RowsStaged() const {
    return !rowsIn.empty() && rowsIn != util::kResultFileName;
  }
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

// The run's counts are what this run harvested.
struct RunReport {
  int exitCode = kExitOk;
  int pages = 0;
  int rows = 0;
  int rowsLost = 0;
  int snapshots = 0;
  int capturesFailed = 0;
  std::optional<int> newRows;  // over the keywords; none without an archive
  // Over the keywords searched to their end; none without an archive.
  std::optional<int> goneRows;
  int restedAtStep = 0;
  double seconds = 0;
  // Why the run ended before its first keyword (a browser that did not
  // start, a snapshot folder that cannot take pictures); empty when it did not.
  std::string message;
  std::vector<KeywordReport> keywords;
  std::vector<WorkerReport> workers;  // a parallel run's; empty otherwise
};

}  // namespace run
