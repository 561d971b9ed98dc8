// The keywords of a run searched side by side by several workers, each with
// a browser context of its own, each taking the next keyword in the order
// given whenever it is free. The outputs read as if one worker had done it
// all: each keyword's rows are staged apart (journal/KeywordStage.h) and go into
// "Result.txt" and the exports whole, in the order the keywords were given,
// as soon as the keywords before them are in. A worker whose browser dies
// hands its keyword, as far as it came, to another worker once; the others
// go on.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "archive/RunArchive.h"
#include "journal/Resume.h"
#include "settings/Options.h"
#include "signals/StopSignals.h"
#include "summary/Report.h"
#include "workers/Workers.h"

namespace run {

// Whether the options ask for workers (--jobs above 1, several endpoints, a
// WebDriver server).
bool Parallel(const RunOptions& options);

// `keywords` distinct, in order. The report's keywords are in that order.
// `record`: the run's record in the archive, bound to its journal; `archive`:
// the run's archive, which every worker's runner records into.
RunReport RunParallel(const RunOptions& options, const std::vector<std::string>& keywords,
                      const browser::BrowserFactory& startBrowser,
                      const ContextsFactory& startContexts, std::ostream& err,
                      const StopSignals* stop, const RunRecordBinding* record = nullptr,
                      archive::RunArchive* archive = nullptr);

}  // namespace run
