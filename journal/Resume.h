// The journal of a run, and what each keyword starts from: a new journal (and
// new exports), or with --resume the journal a run before left, its resume
// point applied: "Result.txt" and the exports cut back to what it recorded as
// whole, the keywords that ended skipped, the one in hand going on after its
// last recorded row.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "export/ExportSet.h"
#include "journal/Journal.h"
#include "journal/KeywordTask.h"
#include "settings/Options.h"

namespace run {

struct RunStart {
  std::unique_ptr<Journal> journal;  // null when none could be started (said as a warning)
  std::vector<KeywordTask> tasks;    // one per keyword, in order
  std::string error;                 // for the operator; the run cannot start
};

// The files of one run: its rows, its journal, its exports.
struct RunFiles {
  std::filesystem::path result;
  std::filesystem::path journal;
  std::vector<std::filesystem::path> exports;
};

// Opens `exports` too (new files, or the files a run before wrote, cut back).
RunStart StartRun(const RunOptions& options, const std::vector<std::string>& keywords,
                  exports::ExportSet& exports, std::ostream& err);

// As StartRun, on the files given: a parallel run's own (identity.staged:
// its keywords go in whole, as their journal records say) and each keyword's
// staged files. `tell`: say on `err` what is resumed.
RunStart StartRunIn(const RunFiles& files, const JournalIdentity& identity, bool resume,
                    exports::ExportSet& exports, std::ostream& err, bool tell = true);

// The keywords in the order given, each once; a keyword given again is
// named in `warnings`.
std::vector<std::string> DistinctKeywords(const std::vector<std::string>& keywords,
                                          std::vector<std::string>& warnings);

}  // namespace run
