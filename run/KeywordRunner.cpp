#include "run/KeywordRunner.h"

#include <QTimer>
#include <ostream>

#include "run/Classify.h"

namespace run {

KeywordRunner::KeywordRunner(WindowlessForm& desk, browser::BrowserHost& host,
                             const RunOptions& options, exports::ExportSet& exports,
                             std::ostream& err, const StopSignals* stop)
    : desk_(desk),
      form_(desk.form()),
      host_(host),
      options_(options),
      exports_(exports),
      err_(err),
      stop_(stop),
      watch_(RunWatch::Probes{
                 .quiet = [this] { return browserFailed_ || (desk_.idle() && !host_.IsLoading()); },
                 .loading = [this] { return !browserFailed_ && host_.IsLoading(); },
                 .eventsPending = [this] { return desk_.eventsPending(); },
                 .askBrowser = [this] { (void)host_.Browser().ReadyState(); },
             },
             std::chrono::milliseconds(options.pageTimeoutMs)) {
  Bind();
}

KeywordRunner::~KeywordRunner() {
  form_.OnPageHarvested = nullptr;
  form_.OnRowSaved = nullptr;
  form_.OnSnapshotSaved = nullptr;
  form_.StopRequested = nullptr;
  host_.OnDocumentFailed = nullptr;
  host_.Browser().OnBrowserFailed = nullptr;
}

void KeywordRunner::Bind() {
  host_.Browser().OnBrowserFailed = [this](const std::string& message) {
    if (browserFailed_) return;
    browserFailed_ = true;
    err_ << "harvester: " << message << "\n";
  };
  host_.OnDocumentFailed = [this](const browser::DocumentFailure& failure) {
    if (!siteFailure_ && nStep != STEP_STOP) siteFailure_ = failure;
  };
  // The form's own handler first, then what the run learns from the page.
  auto formDocumentComplete = host_.Browser().OnDocumentComplete;
  host_.Browser().OnDocumentComplete =
      [this, formDocumentComplete](const browser::BrowserObjectId& id, const std::string& url) {
        watch_.DocumentCompleted();
        lastPage_ = url;
        if (formDocumentComplete) formDocumentComplete(id, url);
      };
  form_.OnPageHarvested = [this](const RunStats& stats) { PageHarvested(stats); };
  form_.OnRowSaved = [this](const SavedRow& row) {
    repeats_.Row(row.sCell);
    exports_.Row(keyword_, row.page - before_.pagesHarvested, row);
  };
  form_.OnSnapshotSaved = [this](const std::filesystem::path& file) { exports_.Snapshot(file); };
  form_.StopRequested = [this] { return stopSignal() != 0; };

  watch_.onRest = [this] { Finish(); };
  watch_.onPageTimedOut = [this] {
    err_ << "harvester: the site " << options_.site << " did not finish loading a page within "
         << options_.pageTimeoutMs << " ms (--page-timeout-ms); the run stopped at step " << nStep
         << " while the page loaded; the rows harvested before stay in Result.txt, 0 rows lost\n";
    pageTimedOut_ = true;
    Finish();
  };
}

void KeywordRunner::PageHarvested(const RunStats& s) {
  err_ << "page " << s.pagesHarvested << ": " << s.rowsSaved << " rows, " << s.snapshots
       << " snapshots so far"
       << (s.rowsLost ? ", " + std::to_string(s.rowsLost) + " rows NOT written" : "");
  if (const auto same = repeats_.EndPage(s.pagesHarvested)) {
    err_ << "; same rows as page " << *same
         << " \xE2\x80\x94 the site may be looping; --max-pages stops it";
  }
  err_ << "\n";
  if (options_.maxPages > 0 && s.pagesHarvested - before_.pagesHarvested >= options_.maxPages) {
    // Pressed after the harvest returns, as an operator would: the page it
    // asked for still loads, but nothing more is harvested.
    QTimer::singleShot(0, [this] { form_.Button8Click(); });
  }
}

void KeywordRunner::Press() {
  form_.Guarded([this] {
    if (!searchFromHome_) {
      // After the first keyword the step is past the login, so "검색"
      // searches from the form that every result page carries (the keyword
      // box "qry" and the link "javascript:qrychk();"): no new login, no
      // home page.
      form_.btnAutoClick();
      return;
    }
    // The home page shows the search form again to the session that is
    // logged in, as it does right after the login.
    nStep = STEP_LOGIN;
    form_.GoToUrl(form_.settings().SiteRoot);
  });
}

void KeywordRunner::Start(const std::string& keyword, Done done) {
  KeywordReport k;
  k.keyword = keyword;
  if (runEnded() || stopSignal()) {
    k.exitCode = stopSignal() ? SignalExitCode(stopSignal()) : kExitFailed;
    QTimer::singleShot(0, [done = std::move(done), k] { done(k); });
    return;
  }
  report_ = std::move(k);
  done_ = std::move(done);
  keyword_ = keyword;
  before_ = form_.stats();
  errorsBefore_ = desk_.errors();
  siteFailure_.reset();
  (void)host_.TakeAnswerTooLarge();  // another keyword's
  repeats_.Reset();
  desk_.TypeKeyword(keyword);
  watch_.Start();
  QTimer::singleShot(0, [this] { Press(); });
}

void KeywordRunner::Stop() {
  if (!busy()) return;
  // From the loop: a handler that is running when the signal comes (a
  // harvest between two rows) returns first.
  QTimer::singleShot(0, [this] { Finish(); });
}

void KeywordRunner::Finish() {
  if (!busy()) return;
  watch_.Stop();
  // A table whose snapshot never came is written without one.
  exports_.Flush();
  Done done = std::move(done_);
  done_ = nullptr;
  done(Tell(std::move(report_)));
}

KeywordReport KeywordRunner::Tell(KeywordReport k) {
  const RunStats& now = form_.stats();
  k.ran = true;
  k.pages = now.pagesHarvested - before_.pagesHarvested;
  k.rows = now.rowsSaved - before_.rowsSaved;
  k.rowsLost = now.rowsLost - before_.rowsLost;
  k.snapshots = now.snapshots - before_.snapshots;
  if (stopSignal()) {
    // As the operator's "조회중지": whatever the browser still does for this
    // run goes unanswered.
    form_.Button8Click();
    k.restedAtStep = nStep;
    k.exitCode = SignalExitCode(stopSignal());
    return k;
  }
  k.restedAtStep = nStep;
  std::optional<PageTooLarge> tooLarge;
  if (auto why = host_.TakeAnswerTooLarge(); why && nStep == STEP_SAVE) {
    tooLarge = PageTooLarge{lastPage_, std::move(*why), options_.maxMessageMb};
  }
  searchFromHome_ = tooLarge.has_value();
  const Verdict verdict = Classify(k, runEnded(), desk_.errors() - errorsBefore_, siteFailure_,
                                   tooLarge, options_.site, options_.user);
  if (!verdict.message.empty()) err_ << "harvester: " << verdict.message << "\n";
  k.exitCode = verdict.exitCode;
  return k;
}

}  // namespace run
