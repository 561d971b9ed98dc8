// One run as the archive records it: the run itself, each keyword searched,
// each row saved with its page and its table's picture, and for each row
// whether the site listed it before (the same site, keyword and cells, in
// any earlier run, on whatever page).
//
// A run's rows go in one transaction per harvested page, so a run killed
// outright leaves only whole pages behind. A run's record is made as it
// starts, and its journal names it: a resumed run (--resume) goes on with
// exactly that run, never one that ended. Its rows are keyed by keyword, page
// and place on the page, so a row recorded before the kill is never
// recorded, nor counted as new, twice. A row is new when it is the first of
// its identity that a run not thrown away recorded.
//
// The run opens it once (to refuse a bad archive before any browser starts)
// and hands it to the runners it makes. Its connection is touched by one
// thread only, the archive's own: every call is a request served there in
// the order it came, and its caller waits for it. What the archive says while
// serving a call (a write that waits for another run's, a write that failed)
// goes, a whole line, to the stream of the thread that made the call, as that
// thread's other lines do.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "archive/GoneRows.h"
#include "archive/Schema.h"
#include "settings/Options.h"
#include "summary/Report.h"

namespace archive {

// What tells a run from another, and what it records of itself.
struct RunIdentity {
  std::string site;
  std::filesystem::path folder;       // where its Result.txt is
  std::vector<std::string> keywords;  // UTF-8, in the order given
  // The options that change what it harvests, as JSON; never one that
  // carries a secret.
  std::string options;
};

RunIdentity IdentityOf(const run::RunOptions& options, const std::vector<std::string>& keywords);

// A row of a page, as the harvest saved it or passed it (written before).
struct PageRow {
  int page = 0;
  int ordinal = 0;
  int table = 0;
  std::string pageUrl;
  std::string line;    // the bytes written to Result.txt, without the line end
  bool saved = false;  // written now, not passed
};

// A table's picture as the archive keeps it.
struct PictureRecord {
  std::filesystem::path file;
  std::string takenUtc;  // ISO 8601
  std::string sha256;    // hex; empty when the file could not be read
};

// A new row of the run, for --export-new: in the order of the keywords, their
// pages and rows.
struct NewRow {
  std::string keyword;
  int page = 0;
  int table = 0;
  std::string pageUrl;
  std::string line;
  std::optional<PictureRecord> picture;
};

class RunArchive {
 public:
  // Opens (or creates) the archive and checks it; throws ArchiveError with
  // the operator's message. The run itself is begun (or found again) when
  // first needed. `err` hears what the archive says while serving a call
  // made without a stream of its own (the owner's calls): it is written on
  // the calling thread.
  RunArchive(const std::filesystem::path& file, RunIdentity identity, std::ostream& err);
  ~RunArchive();
  RunArchive(const RunArchive&) = delete;
  RunArchive& operator=(const RunArchive&) = delete;

  // The run of `options`' archive; throws ArchiveError as the constructor
  // does.
  static std::unique_ptr<RunArchive> Open(const run::RunOptions& options,
                                          const std::vector<std::string>& keywords,
                                          std::ostream& err);

  // A new record of the run, from now on the one recorded into; its id.
  // Throws ArchiveError.
  std::int64_t Begin();
  // Why the run `run` (named by a journal) cannot be gone on with: not in
  // this archive, of another site, folder or keywords, ended or thrown away.
  // Empty when it can.
  std::string ContinueProblem(std::int64_t run);
  // From now on what is recorded goes to the run `run`, resumed.
  void Continue(std::int64_t run);
  // Throws away `run`, a run of this folder that never ended: its rows no
  // longer count as seen. False when there was no such run.
  bool Discard(std::int64_t run);

  // The calls a keyword's runner makes, from whatever thread it lives on:
  // `told` is that thread's stream.
  //
  // The id of a keyword's search in this run.
  std::int64_t Search(const std::string& keyword, int position, std::ostream& told);
  // The rows of a page, or what there was of one, in one transaction, with
  // the page reached; a row recorded before is left as it was. Returns how
  // many of the rows marked saved were new.
  int RecordPage(std::int64_t search, int pagesHarvested, std::span<const PageRow> rows,
                 std::ostream& told);
  // A table's picture, as soon as it is written: a resumed run does not take
  // it again.
  void RecordPicture(std::int64_t search, int page, int table, const PictureRecord& picture,
                     std::ostream& told);
  // How a keyword ended; its retries and new logins add to a part before a
  // resume.
  void KeywordEnded(std::int64_t search, const run::KeywordReport& report, std::ostream& told);
  // The end of the run (or of this part of it).
  // `resumable`: a run that --resume can go on with (not the window's), which
  // stays unended while a keyword of it is left for --resume.
  void End(const run::RunReport& report, bool resumable = false);
  // What is recorded from now on goes to a run of its own, of `keywords`,
  // begun when first needed: the window's searches, each a run. The run
  // before has had its End.
  void NextRun(std::vector<std::string> keywords);

  // New rows of a keyword in the run, a resumed run's part before included.
  int NewRows(const std::string& keyword) { return NewRows(keyword, err_); }
  int NewRows(const std::string& keyword, std::ostream& told);
  std::vector<NewRow> NewRowsOfRun();
  // The rows gone since the last run that searched a keyword to its end.
  GoneOfSearch Gone(const std::string& keyword) { return Gone(keyword, err_); }
  GoneOfSearch Gone(const std::string& keyword, std::ostream& told);
  // The gone rows of `report`'s keyword go into it, or why none can be told.
  void TellGone(run::KeywordReport& report) { TellGone(report, err_); }
  void TellGone(run::KeywordReport& report, std::ostream& told);
  // Each keyword's, in the order of the run's keywords.
  std::vector<std::pair<std::string, GoneOfSearch>> GoneOfRun();

  // The first failure to write, for the operator; empty while none. Rows
  // that could not be recorded are still in Result.txt.
  [[nodiscard]] std::string failure();
  [[nodiscard]] const std::filesystem::path& file() const { return file_; }
  // The run's id; begins the run when it has not been.
  std::int64_t runId();

 private:
  class Thread;
  struct Call;

  // Runs `work` on the archive's thread and waits for its answer (or its
  // ArchiveError), writing on `told` what the archive says meanwhile. Only
  // ever called from outside that thread: `work` calls no public method.
  template <class Work>
  auto Ask(std::ostream& told, Work&& work);
  // On the archive's thread: a line for the caller of the call in hand.
  void Say(std::string line);

  // Everything below runs on the archive's thread only, and calls nothing
  // that is asked.
  //
  // Runs `write`, turning a failure into failure(): false then.
  template <class Write>
  bool Guarded(const char* what, Write&& write);
  std::int64_t CurrentRun();
  std::int64_t BeginRun();
  std::string ContinueProblemOf(std::int64_t run);
  // Which row of `identity` is new, after a row of it was recorded or a run
  // that recorded one was thrown away.
  void Renew(std::int64_t identity);

  std::filesystem::path file_;
  RunIdentity identity_;
  std::ostream& err_;
  std::unique_ptr<Database> db_;
  std::optional<std::int64_t> runId_;
  std::string failure_;
  Call* telling_ = nullptr;  // the call being served
  // Last: it starts once the rest is there, and ends first.
  std::unique_ptr<Thread> thread_;
};

}  // namespace archive
