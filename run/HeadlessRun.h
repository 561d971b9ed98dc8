// `harvester run`: the unattended search without a window. It presses "검색"
// for the operator and exits when the run rests.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "browser/BrowserHost.h"
#include "run/Options.h"
#include "run/StopSignals.h"

namespace run {

// Exit codes of `harvester run`.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,           // an error ended the run, or the browser died
  kExitUsage = 2,            // bad settings
  kExitNoBrowser = 3,        // the browser could not start
  kExitSiteUnreachable = 4,  // the run rested before the login (home page not shown)
  kExitRestedEarly = 5,      // the run rested before any result page (e.g. a wrong account)
  kExitRowsLost = 6,         // rows could not be written to "Result.txt" or to an export file
  kExitSomeFailed = 7,       // a batch whose keywords did not all succeed, nor all fail alike
};

// One keyword of the run. Its counts are its own, not the run's so far.
struct KeywordReport {
  std::string keyword;  // UTF-8
  int exitCode = kExitOk;
  int pages = 0;
  int rows = 0;
  int rowsLost = 0;
  int snapshots = 0;
  int restedAtStep = 0;
  bool ran = false;  // false: the browser was gone before its turn
};

struct RunReport {
  int exitCode = kExitOk;
  int pages = 0;
  int rows = 0;
  int rowsLost = 0;
  int snapshots = 0;
  int restedAtStep = 0;
  double seconds = 0;
  std::vector<KeywordReport> keywords;
};

// Runs the keywords' searches one after another in one browser session, each
// to its rest: the first from the home page and the login, every other from
// the search form of the page the one before it rested on. One keyword that
// fails does not stop the others. The exit code is the one keyword's code
// for a single keyword; for several it is 0 when all succeeded, the common
// code when all failed alike, kExitSomeFailed otherwise. Needs a
// QCoreApplication.
//
// With `stop`, its first signal ends the run in order: after the row in
// hand, with no further page; the keyword in hand and every later one count
// as stopped, the summary is printed as at any end, and the exit code is
// 128 + the signal.
RunReport RunHeadless(const RunOptions& options, const browser::BrowserFactory& startBrowser,
                      std::ostream& err, const StopSignals* stop = nullptr);

}  // namespace run
