// The window's searches: each a keyword of the runner `harvester run` uses,
// started by "검색" or "메인호출", ended by its own course or by "조회중지",
// and told on the log pane in the words the run prints, one line at its end.
#include "harvest/SnapshotRoot.h"
#include "summary/Summary.h"
#include "ui/MainWindow.h"

namespace ui {

namespace {

const char kStopCaption[] = "\xEC\xA1\xB0\xED\x9A\x8C\xEC\xA4\x91\xEC\xA7\x80";  // 조회중지

}  // namespace

void MainWindow::OpenExports() {
  if (options_.run.exports.empty()) return;
  // Replaced as the window opens, as a run replaces them at its start; every
  // search of the window then adds to them.
  if (std::string error; !exports_.Open(options_.run.exports, error)) errors_.ShowError(error);
}

void MainWindow::MakeRunner() {
  runner_.reset();
  desk_ = std::make_unique<WindowDesk>(*form_, Edit3, Timer1, messages_, errors_, *pump_);
  runner_ = std::make_unique<run::KeywordRunner>(*desk_, *host_, options_.run, exports_, nullptr,
                                                 paneStream_, stop_, archive_.run());
}

bool MainWindow::SnapshotFolderReady() {
  return Ready(SnapshotRootProblem(options_.snapshots.root));
}

bool MainWindow::ArchiveReady() {
  return Ready(archive_.Open());
}

bool MainWindow::Ready(const std::optional<std::string>& problem) {
  if (!problem) return true;
  pane_.Add(text::ToAnsi("harvester: " + *problem));
  errors_.ShowError(*problem);
  return false;
}

void MainWindow::Search(run::KeywordRunner::Begin begin) {
  if (!form_ || closing_) return;
  // A search pressed for while one runs takes its place: the one in hand
  // ends first, and says so.
  EndSearchInHand();
  const bool archived = archive_.open();
  if (!SnapshotFolderReady() || !ArchiveReady() || !StartBrowser()) return;
  // A page that never finished ended that runner's run; the browser is still
  // here for the next search. A runner made before the archive could be
  // opened records nothing.
  if (runner_->runEnded() || archive_.open() != archived) MakeRunner();
  StartSearch(begin);
}

void MainWindow::Adopt() {
  if (runner_->runEnded()) MakeRunner();
  StartSearch(run::KeywordRunner::Begin::kAsItIs);
}

void MainWindow::StartSearch(run::KeywordRunner::Begin begin) {
  run::KeywordTask task;
  task.keyword = text::FromAnsi(keyword_.Text());
  archive_.SearchStarts(task.keyword);
  runner_->Start(
      std::move(task), [this](const run::KeywordReport& k) { SearchEnded(k); }, begin);
}

void MainWindow::EndSearchInHand() {
  if (runner_ && runner_->busy()) runner_->StopSearch();
}

void MainWindow::StopClick() {
  if (!form_ || closing_) return;
  if (runner_ && runner_->busy()) {
    runner_->StopSearch();
    return;
  }
  form_->Guarded([this] { form_->Button8Click(); });
  pane_.Add(
      text::ToAnsi(std::string(kStopCaption) + ": no search is running; nothing was stopped"));
}

void MainWindow::SearchEnded(const run::KeywordReport& ended) {
  // Nothing takes a search of the window up again: one cut short by a lost
  // browser failed.
  run::KeywordReport k = ended;
  k.resumable = false;
  archive_.SearchEnded(k);
  pane_.Add(text::ToAnsi(run::KeywordLine(k)));
  if (!exports_.failure().empty() && !exportFailureTold_) {
    exportFailureTold_ = true;
    pane_.Add(text::ToAnsi("harvester: " + exports_.failure()));
  }
  // No search can work before the operator has seen to these; a window that
  // closes has no one to show them to.
  if (!closing_ &&
      (k.exitCode == run::kExitSiteUnreachable || k.exitCode == run::kExitRestedEarly)) {
    errors_.ShowError(k.message);
  }
  // The page that did not come in time is given up, as the run gives it up
  // when it ends: none of it may be harvested later as if searched for.
  if (runner_ && runner_->runEnded() && !browserFailed_ && host_) host_->StopLoading();
}

void MainWindow::BrowserFailed(const std::string& message) {
  if (browserFailed_) return;
  browserFailed_ = true;
  const std::string next =
      "The next \xEA\xB2\x80\xEC\x83\x89 or \xEB\xA9\x94\xEC\x9D\xB8\xED\x98\xB8"
      "\xEC\xB6\x9C starts a new browser.";
  WebBrowser.ShowGone(QString::fromStdString(message + "\n" + next));
  errors_.ShowError(message + "\n" + next);
}

}  // namespace ui
