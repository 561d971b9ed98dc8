/*
 * Turns a finished run's report into text for an operator and keeps no state: each function works
 * only from what it is handed. PrintSummary drives the rest, taking a batch's lines from
 * KeywordLine, the browser sums from PerBrowser and the rate from KeywordsPerMinute. The JSON
 * summary calls those last two as well, so a change in how they count shows in both outputs.
 * RowsWait and New return empty text when there is nothing to tell, which lets callers append them
 * unconditionally.
 */
#include "summary/Summary.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#include "form/Tmain.h"

namespace run {
namespace {

// Said of a keyword whose rows are not in Result.txt yet.
std::string RowsWait(const KeywordReport& k) {
  if (!k.RowsStaged()) return {};
  return "; its rows wait in " + k.rowsIn;
}

// " (4 new, 2 gone)" after a count of rows, when the archive tells; a search
// that did not reach its end says why nothing is counted gone.
std::string New(const std::optional<int>& newRows, const std::optional<int>& goneRows = {},
                const std::string& goneUnknown = {}) {
  // Without a count of new rows the gone count is not told either, even if one is passed.
  if (!newRows) return "";
  std::string told = " (" + std::to_string(*newRows) + " new";
  if (goneRows) {
    told += ", " + std::to_string(*goneRows) + " gone";
  } else if (!goneUnknown.empty()) {
    told += "; none counted gone: " + goneUnknown;
  }
  return told + ")";
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace

const char* StepName(int step, bool failed) {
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
      return failed ? "next page requested" : "no further \"\xEB\x8B\xA4\xEC\x9D\x8C\" page";
    case STEP_STOP:
      return "stopped";
    default:
      return "unknown";
  }
}

std::vector<WorkerReport> PerBrowser(const std::vector<WorkerReport>& workers) {
  std::vector<WorkerReport> browsers;
  for (const WorkerReport& w : workers) {
    auto it = std::find_if(browsers.begin(), browsers.end(),
                           [&](const WorkerReport& b) { return b.where == w.where; });
    if (it == browsers.end()) {
      browsers.push_back(w);
      continue;
    }
    it->name += "," + w.name;
    it->keywords += w.keywords;
    it->pages += w.pages;
    it->rows += w.rows;
    // The workers' times run from the same start and overlap, so the latest end counts: 40 s and
    // 55 s give 55, not 95.
    it->seconds = std::max(it->seconds, w.seconds);
  }
  return browsers;
}

double KeywordsPerMinute(const RunReport& report) {
  int keywords = 0;
  // Each test adds 0 or 1, so keywords carried over or never begun do not raise the rate: 6
  // counted keywords in 90 s give 6 * 60 / 90 = 4 per minute.
  for (const KeywordReport& k : report.keywords) keywords += k.ran && !k.endedBefore;
  return report.seconds > 0 ? keywords * 60.0 / report.seconds : 0;
}

std::string KeywordLine(const KeywordReport& k) {
  std::string line = "keyword \"" + k.keyword + "\": ";
  const std::string exit = "exit " + std::to_string(k.exitCode);
  if (k.endedBefore) return line + "ended in the run before this one (" + exit + ")";
  if (!k.ran) {
    return line + "not searched, " + (k.message.empty() ? "the run had ended" : k.message) + " (" +
           exit + ")" + RowsWait(k);
  }
  line += std::to_string(k.pages) + " pages, " + std::to_string(k.rows) + " rows" +
          New(k.newRows, k.goneRows, k.goneUnknown) + ", " + std::to_string(k.snapshots) +
          " snapshots";
  // These rows are already inside the count above: 30 rows with 10 from before means this run
  // added 20.
  if (k.before.rows > 0) {
    line += " (" + std::to_string(k.before.rows) + " rows of them in a run before)";
  }
  if (k.capturesFailed > 0) {
    line += ", " + std::to_string(k.capturesFailed) + " pictures not taken (the rows have none)";
  }
  // The page is told in place of the step. A failure before the first result page has page 0 and
  // so falls to the step.
  if (k.exitCode != kExitOk && k.stoppedAtPage > 0) {
    line += ", stopped at page " + std::to_string(k.stoppedAtPage);
  } else {
    line += ", rested at step " + std::to_string(k.restedAtStep) + " (" +
            StepName(k.restedAtStep, k.exitCode != kExitOk) + ")";
  }
  if (k.exitCode != kExitOk) {
    // A code above 128 wins over `resumable`: such a keyword is told as STOPPED even when --resume
    // can go on with it.
    line += std::string(", ") +
            (k.exitCode > 128 ? "STOPPED"
             : k.resumable    ? "UNFINISHED"
                              : "FAILED") +
            " (" + exit + ")";
  }
  return line + RowsWait(k);
}

void PrintSummary(const RunReport& report, std::ostream& err) {
  const bool batch = report.keywords.size() > 1;
  if (batch) {
    for (const auto& k : report.keywords) err << KeywordLine(k) << "\n";
  }
  // The totals are read from the report, not summed from the lines above. Those include rows of
  // earlier runs, so after a --resume they can add up to more.
  err << "harvested " << report.pages << " pages, " << report.rows << " rows"
      << New(report.newRows, report.goneRows) << ", " << report.snapshots << " snapshots, "
      << report.rowsLost << " rows not written, ";
  if (report.capturesFailed > 0) err << report.capturesFailed << " pictures not taken, ";
  err << "in " << Seconds(report.seconds) << " s";
  if (batch) err << " for " << report.keywords.size() << " keywords";
  err << "; the run rested at step " << report.restedAtStep << " ("
      << StepName(report.restedAtStep, report.exitCode != kExitOk) << ")\n";
  if (report.workers.empty()) return;
  for (const WorkerReport& w : report.workers) {
    err << "worker " << w.name << " (" << w.where << "): " << w.keywords << " keywords, " << w.pages
        << " pages, " << w.rows << " rows, busy until " << Seconds(w.seconds) << " s\n";
  }
  for (const WorkerReport& b : PerBrowser(report.workers)) {
    err << "browser " << b.where << " (workers " << b.name << "): " << b.keywords << " keywords, "
        << b.pages << " pages, " << b.rows << " rows\n";
  }
  err << Seconds(KeywordsPerMinute(report)) << " keywords per minute with " << report.workers.size()
      << " workers\n";
}

}  // namespace run
