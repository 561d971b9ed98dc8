// The summary a run prints at its end: a line per keyword of a batch, then
// the totals and where the run rested.
#pragma once

#include <iosfwd>

#include "run/Report.h"

namespace run {

// What the step the run rested at means, for the operator.
const char* StepName(int step);

void PrintSummary(const RunReport& report, std::ostream& err);

}  // namespace run
