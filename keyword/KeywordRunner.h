// Runs one keyword's search to its rest on a windowless form, as an operator
// would: types the keyword, presses "검색", and watches until nothing is
// pending (or a page keeps loading beyond the limit, the browser fails, or
// the run is stopped). Prints the progress line of each harvested page, and
// the one message that tells why a keyword failed. It never runs a loop of
// its own: it is started, and says from the application's loop when the
// keyword is over, so that several runners can share one loop.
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
#include "summary/KeywordProgress.h"
#include "journal/KeywordTask.h"
#include "settings/Options.h"
#include "keyword/PageRepeats.h"
#include "summary/Report.h"
#include "keyword/RunWatch.h"
#include "signals/StopSignals.h"
#include "keyword/WindowlessForm.h"

namespace run {

// The report of a keyword that ended in a run before (--resume), from what
// its journal says: it is not searched again.
KeywordReport EndedBefore(const KeywordTask& task);

class KeywordRunner {
 public:
  using Done = std::function<void(KeywordReport)>;
  static constexpr int kNewLogins = 3;

  // `stop` and `journal` may be null. Everything given must outlive the runner.
  KeywordRunner(WindowlessForm& desk, browser::BrowserHost& host, const RunOptions& options,
                exports::ExportSet& exports, Journal* journal, std::ostream& err,
                const StopSignals* stop);
  ~KeywordRunner();
  KeywordRunner(const KeywordRunner&) = delete;
  KeywordRunner& operator=(const KeywordRunner&) = delete;

  // Starts the search of the task's keyword; `done` is called from the loop,
  // once, with how it ended. A runner whose run has ended (see runEnded) or
  // that was stopped reports the keyword as not searched at once.
  void Start(KeywordTask task, Done done);
  // The run is stopped (a signal): the keyword in hand ends as soon as the
  // handler in progress has returned, as after the operator's "조회중지".
  void Stop();
  [[nodiscard]] bool busy() const { return static_cast<bool>(done_); }
  // The browser failed or a page never finished: no later keyword can run.
  [[nodiscard]] bool runEnded() const { return browserFailed_ || pageTimedOut_; }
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
  [[nodiscard]] WindowlessForm& desk() { return desk_; }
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
  void PictureTaken(const std::filesystem::path& file, const std::tm& takenUtc);
  bool PictureTakenBefore(std::int32_t table);
  void Rested();
  void PageTimedOut();
  void TryAgain();
  void SessionEnded(const std::string& url);
  // The keyword searched again from the home page (a new login when the site
  // asks for one), going on at `catchUp` when given.
  void SearchAgain(std::optional<CatchUp> catchUp);
  void Press();
  void Finish();
  KeywordReport Tell(KeywordReport k);
  [[nodiscard]] std::string Tag() const;  // "[keyword] " before a line about it
  [[nodiscard]] OutputLengths Lengths(std::int64_t result) const;

  WindowlessForm& desk_;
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
  // The run's archive, when the options name one: told every row, picture
  // and page end, as the exports and the journal are.
  std::unique_ptr<archive::KeywordArchive> archive_;
  const StopSignals* stop_;

  std::string name_;
  RunWatch watch_;
  QTimer retryTimer_;
  Done done_;  // set while a keyword is in hand

  bool browserFailed_ = false;
  bool pageTimedOut_ = false;
  // The keyword before rested on a page too large to read: its search form
  // cannot be read either, so the next search starts from the home page.
  bool searchFromHome_ = false;

  // The keyword in hand.
  KeywordReport report_;
  KeywordTask task_;
  RunStats before_;  // its counts are the run's minus these
  int errorsBefore_ = 0;
  PageRepeats repeats_;
  // Pages of the current search harvested so far; the harvest in hand reads
  // page page_ + 1.
  int page_ = 0;
  std::string harvestedUrl_;  // the address of the page harvested last
  std::int32_t lastTable_ = 0;
  // The first page the site failed for good in it; none after a stop, whose
  // last page may load or not.
  std::optional<browser::DocumentFailure> siteFailure_;
  std::optional<Failure> failed_;  // waiting to be tried again
  int tries_ = 0;                  // of the page in hand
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
