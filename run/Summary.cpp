/*
 * Writes the operator's view of a finished RunReport. The totals come from the report's own fields
 * and are not added up from the keywords here, so whoever fills the report has to keep the two in
 * step.
 */
#include "run/Summary.h"

#include <cstdio>
#include <ostream>
#include <string>

#include "ui/Tmain.h"

namespace run {
namespace {

// One decimal: 12.34 becomes "12.3". snprintf cuts off what does not fit the buffer.
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace

const char* StepName(int step) {
  switch (step) {
    case 0:
      return "not started";
    case STEP_MAIN:
      return "home page requested";
    case STEP_LOGIN:
      return "login submitted";
    case STEP_SRH:
      return "search submitted";
    case STEP_SAVE:
      return "harvest stopped before its end";
    case STEP_NEXT:
      return "no further \"\xEB\x8B\xA4\xEC\x9D\x8C\" page";
    case STEP_STOP:
      return "stopped";
    default:
      return "unknown";
  }
}

void PrintSummary(const RunReport& report, std::ostream& err) {
  // A single keyword gets no line of its own, since the totals already say the same.
  const bool batch = report.keywords.size() > 1;
  if (batch) {
    for (const auto& k : report.keywords) {
      err << "keyword \"" << k.keyword << "\": ";
      // Tested before `ran`, so that a keyword finished by the earlier run is not reported as one
      // this run never reached.
      if (k.endedBefore) {
        err << "ended in the run before this one (exit " << k.exitCode << ")\n";
        continue;
      }
      if (!k.ran) {
        err << "not searched, the run had ended (exit " << k.exitCode << ")\n";
        continue;
      }
      err << k.pages << " pages, " << k.rows << " rows, " << k.snapshots
          << " snapshots, rested at step " << k.restedAtStep << " (" << StepName(k.restedAtStep)
          << ")"
          << (k.exitCode == kExitOk ? "" : ", FAILED (exit " + std::to_string(k.exitCode) + ")")
          << "\n";
    }
  }
  err << "harvested " << report.pages << " pages, " << report.rows << " rows, " << report.snapshots
      << " snapshots, " << report.rowsLost << " rows not written, in " << Seconds(report.seconds)
      << " s";
  if (batch) err << " for " << report.keywords.size() << " keywords";
  err << "; the run rested at step " << report.restedAtStep << " (" << StepName(report.restedAtStep)
      << ")\n";
}

}  // namespace run
