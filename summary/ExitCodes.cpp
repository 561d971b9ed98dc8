/*
 * Pairs each exit code with its text for the operator and reduces the codes of a batch's keywords
 * to a single one.
 */
#include "summary/ExitCodes.h"

#include <algorithm>

namespace run {
namespace {

// Static storage keeps the span returned by ExitCodeMeanings valid for the whole program.
constexpr ExitCodeMeaning kMeanings[] = {
    {kExitOk, "the run rested after harvesting: every keyword searched to its end"},
    {kExitFailed,
     "an error ended the run: the browser died or stopped answering, a snapshot could not be "
     "written, the site failed a page or kept one loading beyond --page-timeout-ms, a harvest "
     "was cut short, a page was too large to read, a page of another origin was refused"},
    {kExitUsage,
     "bad settings: an unknown option, a missing site or user, no password, a snapshot folder "
     "that cannot take pictures, two options naming one file, another run in the same folder, "
     "or (for the window) no display"},
    {kExitNoBrowser, "the browser could not start"},
    {kExitSiteUnreachable, "the site did not show its home page"},
    {kExitRestedEarly,
     "the run rested before any result page: a wrong account, or a search that brought no "
     "result page"},
    {kExitRowsLost, "rows could not be written to Result.txt, an export file or the archive"},
    {kExitSomeFailed,
     "a batch whose keywords did not all succeed, nor all fail alike (each keyword's status is "
     "in its summary line)"},
};

}  // namespace

std::span<const ExitCodeMeaning> ExitCodeMeanings() {
  return kMeanings;
}

int BatchExitCode(const std::vector<int>& codes) {
  // An empty batch also returns here, because all_of holds for an empty range; the call to front()
  // below therefore has an element to read.
  if (std::all_of(codes.begin(), codes.end(), [](int c) { return c == kExitOk; })) return kExitOk;
  // Codes 5, 5 give 5, while 0, 5 and 1, 5 both give kExitSomeFailed: one success among failures
  // counts as a mixed result too.
  const bool alike =
      std::all_of(codes.begin(), codes.end(), [&](int c) { return c == codes.front(); });
  return alike ? codes.front() : kExitSomeFailed;
}

}  // namespace run
