// How a search in the window ends, told on the log pane: the exports of its
// rows, the line at the end of a keyword's search, and why a search that
// ended early did (a site that does not answer, a wrong account, a page that
// never finishes, a stop), with an error box for what must be fixed first.
#include <QTimer>

#include "keyword/Classify.h"
#include "ui/MainWindow.h"

namespace ui {

void MainWindow::BindExports() {
  // A harvest ends with the look-up of the next page; once that has returned
  // the window can tell whether the keyword's search has come to its end.
  form_->OnPageHarvested = [this](const RunStats&) {
    QTimer::singleShot(0, this, [this] { ReportSearchEnd(); });
  };
  if (options_.exports.empty()) return;
  std::string error;
  if (!exports_.Open(options_.exports, error)) {
    errors_.ShowError(error);
    return;
  }
  // Rows go out under the keyword of the moment, as their snapshots do.
  form_->OnRowSaved = [this](const SavedRow& row) {
    exports_.Row(text::FromAnsi(keyword_.Text()), row.page, lastPage_, row);
  };
  form_->OnSnapshotSaved = [this](const std::filesystem::path& file, const std::tm& taken) {
    exports_.Snapshot(file, taken);
  };
  form_->OnSnapshotFailed = [this](const std::string& why) { exports_.SnapshotFailed(why); };
}

void MainWindow::WatchSearch() {
  run::RunWatch::Probes probes;
  probes.loading = [this] { return host_ && !browserFailed_ && host_->IsLoading(); };
  probes.eventsPending = [this] { return pump_ && pump_->busy(); };
  probes.quiet = [this] {
    return !host_ || browserFailed_ ||
           (!Timer1.Enabled() && messages_.pending() == 0 && !pump_->busy() && !host_->IsLoading());
  };
  probes.askBrowser = [this] {
    if (host_ && !browserFailed_) (void)host_->Browser().ReadyState();
  };
  watch_ = std::make_unique<run::RunWatch>(std::move(probes),
                                           std::chrono::milliseconds(options_.pageTimeoutMs), this);
  watch_->onRest = [this] { ReportRest(); };
  watch_->onPageTimedOut = [this] { ReportPageTimedOut(); };
  browser_.afterDocumentComplete = [this](const std::string& url) {
    lastPage_ = url;
    watch_->DocumentCompleted();
  };
}

void MainWindow::Tell(const std::string& utf8Line, bool box) {
  pane_.Add(text::ToAnsi(utf8Line));
  if (box) errors_.ShowError(utf8Line);
}

void MainWindow::ReportRest() {
  if (!form_) return;
  const RunStats& now = form_->stats();
  run::KeywordReport k;
  k.pages = now.pagesHarvested - watchStart_.pagesHarvested;
  k.rows = now.rowsSaved - watchStart_.rowsSaved;
  k.rowsLost = now.rowsLost - watchStart_.rowsLost;
  k.snapshots = now.snapshots - watchStart_.snapshots;
  k.restedAtStep = nStep;
  const std::string keyword = "[" + text::FromAnsi(keyword_.Text()) + "] ";
  if (nStep == STEP_STOP) {
    Tell(keyword + "search stopped by the operator (조회중지) after " + std::to_string(k.pages) +
             " pages, " + std::to_string(k.rows) + " rows, " + std::to_string(k.snapshots) +
             " snapshots",
         false);
    return;
  }
  std::optional<run::PageTooLarge> tooLarge;
  if (auto why = host_ ? host_->TakeAnswerTooLarge() : std::nullopt; why && nStep == STEP_SAVE) {
    tooLarge = run::PageTooLarge{lastPage_, std::move(*why),
                                 static_cast<int>(options_.maxMessageBytes >> 20)};
  }
  const run::Verdict verdict = run::Classify(
      k, browserFailed_, errors_.reported() - errorsAtWatchStart_, siteFailure_, tooLarge,
      text::FromAnsi(options_.settings.SiteRoot), options_.settings.sUserId);
  if (verdict.message.empty()) return;
  // The operator has to act on these before a search can work at all.
  const bool box =
      verdict.exitCode == run::kExitSiteUnreachable || verdict.exitCode == run::kExitRestedEarly;
  Tell(keyword + verdict.message, box);
}

void MainWindow::ReportPageTimedOut() {
  const std::string site = text::FromAnsi(options_.settings.SiteRoot);
  Tell("the site " + site + " did not finish loading a page within " +
           std::to_string(options_.pageTimeoutMs) + " ms (step " + std::to_string(nStep) +
           "); 조회중지 stops the search, 메인호출 or 검색 starts again",
       nStep == STEP_MAIN);
}

void MainWindow::ReportSearchEnd() {
  if (!form_ || nStep != STEP_NEXT || form_->pTarget) return;  // a next page is on its way
  const RunStats& now = form_->stats();
  exports_.Flush();
  pane_.Add("[" + keyword_.Text() +
            "] search ended: " + text::ToDecimal(now.pagesHarvested - searchStart_.pagesHarvested) +
            " pages, " + text::ToDecimal(now.rowsSaved - searchStart_.rowsSaved) + " rows, " +
            text::ToDecimal(now.snapshots - searchStart_.snapshots) + " snapshots");
  if (!exports_.failure().empty()) pane_.Add(text::ToAnsi(exports_.failure()));
  searchStart_ = now;
}

}  // namespace ui
