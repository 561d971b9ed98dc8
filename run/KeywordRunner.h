// Runs one keyword's search to its rest on a windowless form, as an operator
// would: types the keyword, presses "검색", and watches until nothing is
// pending (or a page keeps loading beyond the limit, the browser fails, or
// the run is stopped). Prints the progress line of each harvested page, and
// the one message that tells why a keyword failed. It never runs a loop of
// its own: it is started, and says from the application's loop when the
// keyword is over, so that several runners can share one loop.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "browser/BrowserHost.h"
#include "export/ExportSet.h"
#include "run/Options.h"
#include "run/PageRepeats.h"
#include "run/Report.h"
#include "run/RunWatch.h"
#include "run/StopSignals.h"
#include "run/WindowlessForm.h"

namespace run {

class KeywordRunner {
 public:
  using Done = std::function<void(KeywordReport)>;

  // `stop` may be null. Everything given must outlive the runner.
  KeywordRunner(WindowlessForm& desk, browser::BrowserHost& host, const RunOptions& options,
                exports::ExportSet& exports, std::ostream& err, const StopSignals* stop);
  ~KeywordRunner();
  KeywordRunner(const KeywordRunner&) = delete;
  KeywordRunner& operator=(const KeywordRunner&) = delete;

  // Starts the search of `keyword` (UTF-8); `done` is called from the loop,
  // once, with how it ended. A runner whose run has ended (see runEnded) or
  // that was stopped reports the keyword as not searched at once.
  void Start(const std::string& keyword, Done done);
  // The run is stopped (a signal): the keyword in hand ends as soon as the
  // handler in progress has returned, as after the operator's "조회중지".
  void Stop();
  [[nodiscard]] bool busy() const { return static_cast<bool>(done_); }
  // The browser failed or a page never finished: no later keyword can run.
  [[nodiscard]] bool runEnded() const { return browserFailed_ || pageTimedOut_; }
  // The first stop signal, 0 while none has come.
  [[nodiscard]] int stopSignal() const { return stop_ ? stop_->signal() : 0; }

 private:
  void Bind();
  void PageHarvested(const RunStats& stats);
  void Press();
  void Finish();
  KeywordReport Tell(KeywordReport k);

  WindowlessForm& desk_;
  TForm1& form_;
  browser::BrowserHost& host_;
  const RunOptions& options_;
  exports::ExportSet& exports_;
  std::ostream& err_;
  const StopSignals* stop_;

  RunWatch watch_;
  Done done_;  // set while a keyword is in hand

  bool browserFailed_ = false;
  bool pageTimedOut_ = false;
  // The keyword before rested on a page too large to read: its search form
  // cannot be read either, so the next search starts from the home page.
  bool searchFromHome_ = false;

  // The keyword in hand.
  KeywordReport report_;
  std::string keyword_;
  RunStats before_;  // its counts are the run's minus these
  int errorsBefore_ = 0;
  PageRepeats repeats_;
  // The first page the site failed in it; none after a stop, whose last page
  // may load or not.
  std::optional<browser::DocumentFailure> siteFailure_;
  // The address of the document completed last: the page a harvest reads,
  // which it only does once that page has completed.
  std::string lastPage_;
};

}  // namespace run
