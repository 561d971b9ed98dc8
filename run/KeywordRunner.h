// Runs one keyword's search to its rest on a windowless form, as an operator
// would: types the keyword, presses "검색", and waits until nothing is pending
// (or a page keeps loading beyond the limit, the browser fails, or a stop
// signal comes). Prints the progress line of each harvested page, and the one
// message that tells why a keyword failed.
#pragma once

#include <QEventLoop>
#include <QSocketNotifier>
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
  // `stop` may be null. Everything given must outlive the runner.
  KeywordRunner(WindowlessForm& desk, browser::BrowserHost& host, const RunOptions& options,
                exports::ExportSet& exports, std::ostream& err, const StopSignals* stop);
  ~KeywordRunner();
  KeywordRunner(const KeywordRunner&) = delete;
  KeywordRunner& operator=(const KeywordRunner&) = delete;

  // Searches `keyword` (UTF-8) to its rest and tells how it ended.
  KeywordReport Run(const std::string& keyword);
  // The browser failed or a page never finished: no later keyword can run.
  [[nodiscard]] bool runEnded() const { return browserFailed_ || pageTimedOut_; }
  // The first stop signal, 0 while none has come.
  [[nodiscard]] int stopSignal() const { return stop_ ? stop_->signal() : 0; }

 private:
  void Bind();
  void PageHarvested(const RunStats& stats);
  void Press();
  KeywordReport Tell(KeywordReport k);

  WindowlessForm& desk_;
  TForm1& form_;
  browser::BrowserHost& host_;
  const RunOptions& options_;
  exports::ExportSet& exports_;
  std::ostream& err_;
  const StopSignals* stop_;

  QEventLoop loop_;
  RunWatch watch_;
  std::optional<QSocketNotifier> signalled_;

  bool browserFailed_ = false;
  bool pageTimedOut_ = false;
  // The keyword before rested on a page too large to read: its search form
  // cannot be read either, so the next search starts from the home page.
  bool searchFromHome_ = false;

  // The keyword in hand.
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
