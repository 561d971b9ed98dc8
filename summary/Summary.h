// The summary a run prints at its end: a line per keyword of a batch, then
// the totals and where the run rested.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "summary/Report.h"

namespace run {

// What the step the run rested at means, for the operator. A run that
// failed at the next page did not reach the last one.
const char* StepName(int step, bool failed = false);

// How one keyword ended, in one line (without a line end): its counts, the
// step it rested at and its exit code when it failed. The summary of a batch
// says it of each keyword, and the window of each search.
std::string KeywordLine(const KeywordReport& k);

void PrintSummary(const RunReport& report, std::ostream& err);

// A parallel run's workers added up per browser (endpoint, server or the
// local one), in the order first met; each `name` lists its workers.
std::vector<WorkerReport> PerBrowser(const std::vector<WorkerReport>& workers);
// Keywords searched to their end per minute of the run; 0 for no time.
double KeywordsPerMinute(const RunReport& report);

}  // namespace run
