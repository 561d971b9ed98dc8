// `harvester run`: the unattended search without a window. It presses "검색"
// for the operator and exits when the run rests.
#pragma once

#include <iosfwd>

#include "ui/core/BrowserHost.h"
#include "ui/core/RunSettings.h"

namespace app {

// Exit codes of `harvester run`.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,          // an error ended the run, or the browser died
  kExitUsage = 2,           // bad settings
  kExitNoBrowser = 3,       // the browser could not start
  kExitSiteUnreachable = 4, // the run rested before the login (home page not shown)
  kExitRestedEarly = 5,     // the run rested before any result page (e.g. a wrong account)
  kExitRowsLost = 6,        // rows could not be written to "Result.txt"
};

struct RunReport {
  int exitCode = kExitOk;
  int pages = 0;
  int rows = 0;
  int rowsLost = 0;
  int snapshots = 0;
  int restedAtStep = 0;
  double seconds = 0;
};

// Runs one keyword search to its rest. Needs a QCoreApplication.
RunReport RunHeadless(const RunOptions& options, const BrowserFactory& startBrowser, std::ostream& err);

}  // namespace app
