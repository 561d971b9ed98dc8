// Runs one keyword's search to its rest on a form, as an operator would:
// types the keyword, presses "검색", and watches until nothing is pending (or
// a page keeps loading beyond the limit, the browser fails, or the run is
// stopped). Prints the progress line of each harvested page, and the one
// message that tells why a keyword failed. It never runs a loop of its own:
// it is started, and says from the application's loop when the keyword is
// over, so that several runners can share one loop. The unattended run and
// the window both search through it, the one on a windowless form, the
// other on its own; its lines go wherever the stream given sends them.
//
// What a batch left alone overnight needs on top: a page that fails for a
// moment is tried again (its address loaded again into its frame, or the
// keyword searched again from the home page), a session the site ended gets
// a new login, and the rows of every page are recorded in the journal as they
// are written, so that a page gone over again (or a resumed run) passes what
// was written before instead of writing it twice.
#pragma once

#include <QTimer>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>

#include "archive/KeywordArchive.h"
#include "browser/BrowserHost.h"
#include "export/ExportSet.h"
#include "journal/Journal.h"
#include "journal/KeywordTask.h"
#include "keyword/Desk.h"
#include "keyword/PageRepeats.h"
#include "keyword/RunWatch.h"
#include "settings/Options.h"
#include "signals/StopSignals.h"
#include "summary/KeywordProgress.h"
#include "summary/Report.h"

namespace run {

// The report of a keyword that ended in a run before (--resume), from what
// its journal says: it is not searched again.
KeywordReport EndedBefore(const KeywordTask& task);

class KeywordRunner {
 public:
  using Done = std::function<void(KeywordReport)>;
  static constexpr int kNewLogins = 3;

  // How a search begins: with "검색"; with "메인호출" (from the home page,
  // with a new login when the site asks for one); or with nothing pressed,
  // when the form is already at work on a page the operator brought up by
  // hand, which is then watched to its end like any search.
  enum class Begin { kSearch, kFromHome, kAsItIs };

  // `stop`, `journal` and `archive` (the run's, opened by whoever runs the
  // run) may be null. Everything given must outlive the runner.
  KeywordRunner(Desk& desk, browser::BrowserHost& host, const RunOptions& options,
                exports::ExportSet& exports, Journal* journal, std::ostream& err,
                const StopSignals* stop, archive::RunArchive* archive = nullptr);
  ~KeywordRunner();
  KeywordRunner(const KeywordRunner&) = delete;
  KeywordRunner& operator=(const KeywordRunner&) = delete;

  // Starts the search of the task's keyword; `done` is called from the loop,
  // once, with how it ended. A runner whose run has ended (see runEnded) or
  // that was stopped reports the keyword as not searched at once.
  void Start(KeywordTask task, Done done, Begin begin = Begin::kSearch);
  // The run is stopped (a signal): the keyword in hand ends as soon as the
  // handler in progress has returned, as after the operator's "조회중지".
  void Stop();
  // The operator's "조회중지": the keyword in hand ends now, its `done`
  // called before this returns. Nothing more is harvested or tried again; a
  // page still loading is left to load, and nothing acts on it.
  void StopSearch();
  [[nodiscard]] bool busy() const { return static_cast<bool>(done_); }
  // The browser failed: no later keyword can run in it. A page that never
  // finished fails its keyword only; the next one starts from the home page.
  [[nodiscard]] bool runEnded() const { return browserFailed_; }
  [[nodiscard]] bool browserFailed() const { return browserFailed_; }
  // The last keyword started, with how far it came: another runner can take
  // it up from there.
  [[nodiscard]] const KeywordTask& task() const { return task_; }
  // The first stop signal, 0 while none has come.
  [[nodiscard]] int stopSignal() const { return stop_ ? stop_->signal() : 0; }
  // Put before the keyword in progress lines ("w2 "), when several runners
  // work side by side.
  void SetName(std::string name) { name_ = std::move(name); }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] Desk& desk() { return desk_; }
  [[nodiscard]] browser::BrowserHost& host() { return host_; }

 private:
  // A page the site failed for a moment, to be tried again.
  struct Failure {
    browser::DocumentFailure document;
    bool timedOut = false;  // the page did not finish in time
  };
  // Where a new search goes on: the address of its page `page`.
  struct CatchUp {
    int page;
    std::string url;
  };

  void Bind();
  void NavigateComplete(const browser::BrowserObjectId& id, const std::string& url);
  void DocumentComplete(const browser::BrowserObjectId& id, const std::string& url);
  void DocumentFailed(const browser::DocumentFailure& failure);
  void PageHarvested(const RunStats& stats);
  void LastPage();
  void RowSaved(const SavedRow& row);
  void RowPassed(const SavedRow& row);
  // A picture the harvest wrote: journaled by its name and bytes, then
  // taken as the table's.
  void PictureWritten(const std::filesystem::path& file, const std::tm& takenUtc);
  void PictureTaken(const std::filesystem::path& file, const std::tm& takenUtc);
  void PictureFailed(const std::string& why);
  bool PictureTakenBefore(std::int32_t table);
  void Rested();
  void PageTimedOut();
  void TryAgain();
  void SessionEnded(const std::string& url);
  // The keyword searched again from the home page (a new login when the site
  // asks for one), going on at `catchUp` when given.
  void SearchAgain(std::optional<CatchUp> catchUp);
  // The page the form took while harvesting is not a result page: a link
  // followed, or a page typed into, led the search away from its pages.
  void LeftResultPages(const std::string& shown);
  // Frame "main" shows the keyword box: the next search can start there.
  [[nodiscard]] bool SearchFormShown();
  void Press();
  void Finish();
  KeywordReport Tell(KeywordReport k);
  [[nodiscard]] std::string Tag() const;  // "[keyword] " before a line about it
  [[nodiscard]] OutputLengths Lengths(std::int64_t result) const;

  Desk& desk_;
  TForm1& form_;
  browser::BrowserHost& host_;
  const RunOptions& options_;
  exports::ExportSet& runExports_;
  Journal* runJournal_;
  // The keyword in hand's: the run's own, or those of its task.
  exports::ExportSet* exports_;
  Journal* journal_;
  int journalIndex_ = 0;
  std::ostream& err_;
  // The run's archive, when it has one: told every row, picture and page
  // end, as the exports and the journal are.
  std::unique_ptr<archive::KeywordArchive> archive_;
  const StopSignals* stop_;

  std::string name_;
  RunWatch watch_;
  QTimer retryTimer_;
  Done done_;  // set while a keyword is in hand
  // The browser's handlers as they were before the runner put itself in
  // front of them: given back when it goes.
  std::function<void(const browser::BrowserObjectId&, const std::string&)> formNavigate_;
  std::function<void(const browser::BrowserObjectId&, const std::string&)> formDocument_;
  std::function<void(const std::string&)> formBrowserFailed_;

  bool browserFailed_ = false;
  std::string browserMessage_;  // how it failed, as told
  // The keyword before rested on a page too large to read (its search form
  // cannot be read either) or on one that never finished: the next search
  // starts from the home page.
  bool searchFromHome_ = false;
  // The keyword before left a page that may hold its renderer for good (one
  // that never finished, or one the operator stopped while it loaded): the
  // next search starts in a fresh page, as nothing asked of that one may
  // ever be answered.
  bool renewPage_ = false;
  bool fromHome_ = false;  // the keyword in hand began with "메인호출"

  // The keyword in hand.
  KeywordReport report_;
  KeywordTask task_;
  RunStats before_;  // its counts are the run's minus these
  // What was done of it before this runner took it (a run before, or a
  // worker whose browser was lost): its figures add these.
  KeywordFigures carried_;
  int errorsBefore_ = 0;
  PageRepeats repeats_;
  // Pages of the current search harvested so far; the harvest in hand reads
  // page page_ + 1.
  int page_ = 0;
  // The last page of the keyword counted: those done before this runner took
  // it, then those it harvested. A retry or a new login goes over pages up to
  // it again to reach the next one; they were counted when first harvested.
  int reached_ = 0;
  std::string harvestedUrl_;  // the address of the page harvested last
  std::int32_t lastTable_ = 0;
  // The first page the site failed for good in it; none after a stop, whose
  // last page may load or not.
  std::optional<browser::DocumentFailure> siteFailure_;
  int failedPage_ = 0;              // the page the site failed for good, or that never came
  bool timedOut_ = false;           // a page never finished: given up on
  bool lastPageHarvested_ = false;  // the search found no further page
  std::optional<Failure> failed_;   // waiting to be tried again
  int tries_ = 0;                   // of the page in hand
  int retryPage_ = 0;               // the page tried again (0: the home page)
  // Frames whose document failed: their events are not the form's until the
  // page is asked for again.
  std::set<browser::BrowserObjectId> failedFrames_;
  std::optional<CatchUp> catchUp_;
  bool searchingAgain_ = false;  // from the home page, the session may be alive
  bool stopped_ = false;         // --max-pages pressed "조회중지": nothing more is tried
  // Why it was given up on, when neither the site nor the form said so.
  std::string gaveUp_;
  std::int64_t resultLength_ = 0;  // of Result.txt after the last row written
  // The address of the document completed last: the page a harvest reads,
  // which it only does once that page has completed.
  std::string lastPage_;
};

}  // namespace run
