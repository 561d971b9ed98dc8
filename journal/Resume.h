// The journal of a run, and what each keyword starts from: a new journal (and
// new exports), or with --resume the journal a run before left, its resume
// point applied: "Result.txt" and the exports cut back to what it recorded as
// whole, the keywords that ended skipped, the one in hand going on after its
// last recorded row.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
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

// Where a resumed run takes up: the keywords' progress, and the lengths the
// outputs are cut back to.
struct ResumePoint {
  std::vector<KeywordProgress> keywords;
  OutputLengths lengths;
  std::int64_t journalLength = 0;  // the journal, cut back to the same point
};
// The state the journal ends in, when the outputs hold it (a kill leaves at
// most a row written but not recorded, which goes); else, when a power cut
// took back writes made after the last durable record, the state as of that
// record. Nothing, with `error` naming the file and what is wrong with it,
// when the outputs hold neither: missing, shorter than the journal says, or
// not holding the row it recorded there.
std::optional<ResumePoint> FindResumePoint(const JournalContents& contents, const RunFiles& files,
                                           std::string& error);

// Why a run that does not resume must not start with these files: a journal
// of a run that did not finish, or that cannot be read, or keywords staged in
// `stageRoot` by such a run; a new run would throw them away. Empty when
// there is none.
std::string UnfinishedRun(const RunFiles& files, const std::filesystem::path& stageRoot);

// The run's record in an archive, bound to its journal: a new run's record is
// begun once its journal exists, and a resumed journal's record is gone on
// with, never another.
struct RunRecordBinding {
  // Why the record a journal names cannot be gone on with; empty when it can.
  // Asked before any file is cut back.
  std::function<std::string(const ArchivedRun& named)> problem;
  // Goes on with `named`, or begins a new record when there is none: what
  // the journal names from now on; nothing when no record could be made
  // (told by the callee).
  std::function<std::optional<ArchivedRun>(const std::optional<ArchivedRun>& named)> bind;
};

// Opens `exports` too (new files, or the files a run before wrote, cut back).
RunStart StartRun(const RunOptions& options, const std::vector<std::string>& keywords,
                  exports::ExportSet& exports, std::ostream& err,
                  const RunRecordBinding* record = nullptr);

// As StartRun, on the files given: a parallel run's own (identity.staged:
// its keywords go in whole, as their journal records say) and each keyword's
// staged files. `tell`: say on `err` what is resumed.
RunStart StartRunIn(const RunFiles& files, const JournalIdentity& identity, bool resume,
                    exports::ExportSet& exports, std::ostream& err, bool tell = true,
                    const RunRecordBinding* record = nullptr);

// The keywords in the order given, each once; a keyword given again is
// named in `warnings`.
std::vector<std::string> DistinctKeywords(const std::vector<std::string>& keywords,
                                          std::vector<std::string>& warnings);

}  // namespace run
