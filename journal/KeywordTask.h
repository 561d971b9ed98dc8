// A keyword to search, with what a run before this one did of it, and where
// its rows go: what the journal and --resume hand to the runner of a keyword.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "export/ExportSet.h"
#include "journal/Journal.h"
#include "summary/KeywordProgress.h"

namespace run {

// Where one keyword's rows, export lines and journal records go when not to
// the run's own: a parallel run stages each keyword apart until the keywords
// before it are in "Result.txt".
struct KeywordOutputs {
  std::filesystem::path resultFile;
  exports::ExportSet* exports = nullptr;
  Journal* journal = nullptr;  // may be null
  int journalIndex = 0;        // the keyword's place in that journal
};

// A keyword to search, with what a run before this one did of it.
struct KeywordTask {
  std::string keyword;  // UTF-8
  int index = 0;        // its place among the run's keywords, as the journal counts them
  KeywordProgress progress;
  // The address of the page to go on at (the last page with a row written
  // before); empty: start at the first result page.
  std::string resumeAt;
  // Null: the run's own outputs, given to the runner.
  KeywordOutputs* outputs = nullptr;
  // What runs before this one had done of it; set when it is first started.
  std::optional<KeywordFigures> before = std::nullopt;
  // The last page a runner of this run harvested to its end before it lost
  // its browser: the runner that takes the keyword up goes over that page
  // again, and counts only the pages after it.
  int pagesReached = 0;
};

}  // namespace run
