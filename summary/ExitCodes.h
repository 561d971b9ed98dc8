// The exit codes of `harvester run` and `harvester demo`, and how a batch's
// keywords make one.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace run {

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

// What each exit code tells the operator, in code order: the manual page's
// exit status is made from it.
struct ExitCodeMeaning {
  ExitCode code;
  std::string_view meaning;
};
std::span<const ExitCodeMeaning> ExitCodeMeanings();

// A run that a signal ended, as a shell reports a process it killed.
inline int SignalExitCode(int signal) {
  return 128 + signal;
}

// 0 when every keyword succeeded (or there was none), the keywords' common
// code when all failed alike, kExitSomeFailed otherwise.
int BatchExitCode(const std::vector<int>& keywordCodes);

}  // namespace run
