#include "workers/ParallelRun.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "harvest/SnapshotRoot.h"
#include "journal/KeywordStage.h"
#include "journal/Resume.h"
#include "keyword/KeywordRunner.h"
#include "keyword/WindowlessForm.h"
#include "util/Tutil.h"
#include "util/UtcClock.h"

namespace run {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Worker {
  WorkerBrowser browser;
  FormSteps steps;
  std::unique_ptr<WindowlessForm> desk;
  std::unique_ptr<KeywordRunner> runner;
  WorkerReport report;
  int keyword = -1;  // in hand; -1 when free
  bool dead = false;
};

class Pool {
 public:
  Pool(const RunOptions& options, std::vector<KeywordTask> tasks,
       std::vector<std::unique_ptr<KeywordStage>> stages, Journal* journal, RunFiles files,
       std::ostream& err, const StopSignals* stop)
      : options_(options),
        tasks_(std::move(tasks)),
        stages_(std::move(stages)),
        journal_(journal),
        files_(std::move(files)),
        err_(err),
        stop_(stop),
        reports_(tasks_.size()),
        handedOff_(tasks_.size(), false) {}

  void AddWorker(WorkerBrowser browser) {
    auto w = std::make_unique<Worker>();
    w->browser = std::move(browser);
    w->report.name = "w" + std::to_string(workers_.size() + 1);
    w->report.where = w->browser.where;
    const fs::path root = options_.snapshotDir.empty() ? ProgramFolder() : options_.snapshotDir;
    w->desk = std::make_unique<WindowlessForm>(*w->browser.host, FormSettings(options_),
                                               SnapshotOptions{root, util::UtcNow}, err_,
                                               options_.verbose, &w->steps);
    w->runner = std::make_unique<KeywordRunner>(*w->desk, *w->browser.host, options_, noExports_,
                                                nullptr, err_, stop_);
    w->runner->SetName(w->report.name);
    workers_.push_back(std::move(w));
  }

  // Runs until every keyword has ended or nobody is left to search them.
  void Run() {
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
      if (tasks_[i].progress.ended) {
        reports_[i] = EndedBefore(tasks_[i]);
        mergeable_.insert(static_cast<int>(i));
      } else {
        pending_.push_back(static_cast<int>(i));
      }
    }
    Merge();
    started_ = Clock::now();
    if (stop_) {
      signalled_.emplace(stop_->wakeFd(), QSocketNotifier::Read);
      QObject::connect(&*signalled_, &QSocketNotifier::activated, [this] {
        signalled_->setEnabled(false);
        for (auto& w : workers_) w->runner->Stop();
      });
    }
    QTimer::singleShot(0, [this] { Deal(); });
    loop_.exec();
  }

  std::vector<KeywordReport> TakeReports() {
    std::vector<KeywordReport> reports;
    for (std::size_t i = 0; i < reports_.size(); ++i) {
      if (reports_[i]) {
        reports.push_back(std::move(*reports_[i]));
      } else {
        // Never searched: the run stopped, or no worker was left.
        KeywordReport k;
        k.keyword = tasks_[i].keyword;
        k.exitCode = stopSignal() ? SignalExitCode(stopSignal()) : kExitFailed;
        reports.push_back(std::move(k));
      }
    }
    return reports;
  }
  std::vector<WorkerReport> workerReports() const {
    std::vector<WorkerReport> reports;
    for (const auto& w : workers_) reports.push_back(w->report);
    return reports;
  }
  int stopSignal() const { return stop_ ? stop_->signal() : 0; }
  int waiting() const { return static_cast<int>(tasks_.size()) - merged_; }
  int restedAtStep() const { return restedAtStep_; }

 private:
  // Every free worker that can still search gets the next keyword.
  void Deal() {
    for (auto& w : workers_) {
      if (w->dead || w->keyword >= 0 || pending_.empty() || stopSignal()) continue;
      const int i = pending_.front();
      pending_.pop_front();
      w->keyword = i;
      Worker* worker = w.get();
      worker->runner->Start(tasks_[i], [this, worker](KeywordReport k) { Ended(*worker, k); });
    }
    const bool busy = std::any_of(workers_.begin(), workers_.end(),
                                  [](const auto& w) { return w->keyword >= 0; });
    const bool anyAlive =
        std::any_of(workers_.begin(), workers_.end(), [](const auto& w) { return !w->dead; });
    if (!busy && (pending_.empty() || !anyAlive || stopSignal())) loop_.exit(0);
  }

  void Ended(Worker& w, KeywordReport k) {
    const int i = w.keyword;
    w.keyword = -1;
    KeywordRunner& runner = *w.runner;
    w.report.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    w.report.pages += k.pages;
    w.report.rows += k.rows;
    if (runner.runEnded()) w.dead = true;
    const bool someoneElse =
        std::any_of(workers_.begin(), workers_.end(), [](const auto& o) { return !o->dead; });
    if (runner.browserFailed() && !stopSignal() && !handedOff_[i] && someoneElse) {
      // Taken up where it stopped, by the next free worker, once.
      handedOff_[i] = true;
      KeywordOutputs* outputs = tasks_[i].outputs;
      tasks_[i] = runner.task();
      tasks_[i].outputs = outputs;
      tasks_[i].resumeAt = tasks_[i].progress.lastUrl;
      err_ << "[" << w.report.name << " " << tasks_[i].keyword << "] the browser of worker "
           << w.report.name << " was lost after " << k.rows
           << " rows; another worker goes on with the keyword where it stopped\n";
      handoffRows_[i] += k.rows;
      handoffPages_[i] += k.pages;
      pending_.push_front(i);
    } else {
      k.rows += handoffRows_[i];
      k.pages += handoffPages_[i];
      restedAtStep_ = k.restedAtStep;
      // Ended in its stage: the keyword goes into Result.txt in its turn. A
      // keyword stopped or cut off by its browser stays staged for --resume.
      if (k.ran && !stopSignal() && !runner.runEnded()) {
        mergeable_.insert(i);
        w.report.keywords++;
      }
      reports_[i] = std::move(k);
      Merge();
    }
    QTimer::singleShot(0, [this] { Deal(); });
  }

  // Every keyword whose turn has come goes into the run's files.
  void Merge() {
    while (merged_ < static_cast<int>(tasks_.size()) && mergeable_.count(merged_)) {
      const int i = merged_;
      if (KeywordStage* stage = stages_[i].get()) {
        OutputLengths after;
        std::string error;
        if (!stage->MergeInto(files_, after, error)) {
          if (mergeError_.empty()) err_ << "harvester: " << error << "\n";
          mergeError_ = error;
          return;
        }
        if (journal_) journal_->KeywordMerged(i, reports_[i]->exitCode, after);
        stage->Remove();
        stages_[i].reset();
      }
      merged_++;
    }
  }

  const RunOptions& options_;
  std::vector<KeywordTask> tasks_;
  std::vector<std::unique_ptr<KeywordStage>> stages_;
  Journal* journal_;
  RunFiles files_;
  std::ostream& err_;
  const StopSignals* stop_;
  exports::ExportSet noExports_;  // every task brings its own outputs
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::optional<KeywordReport>> reports_;
  std::vector<bool> handedOff_;
  std::map<int, int> handoffRows_;
  std::map<int, int> handoffPages_;
  std::set<int> mergeable_;
  std::deque<int> pending_;
  int merged_ = 0;
  int restedAtStep_ = 0;
  std::string mergeError_;
  Clock::time_point started_;
  QEventLoop loop_;
  std::optional<QSocketNotifier> signalled_;

 public:
  [[nodiscard]] const std::string& mergeError() const { return mergeError_; }
};

}  // namespace

bool Parallel(const RunOptions& options) {
  return options.jobs > 1 || options.browserEndpoints.size() > 1 || !options.webdriver.empty();
}

RunReport RunParallel(const RunOptions& options, const std::vector<std::string>& keywords,
                      const browser::BrowserFactory& startBrowser,
                      const ContextsFactory& startContexts, std::ostream& err,
                      const StopSignals* stop) {
  RunReport report;
  const RunFiles files{"Result.txt", kJournalFile, options.exports};
  RunStart start;
  {
    // The run's exports are only created (or cut back) here: the keywords'
    // lines come whole from their stages.
    exports::ExportSet exports;
    start = StartRunIn(files,
                       JournalIdentity{options.site, keywords, /*staged=*/true,
                                       text::EncodingName(options.encoding)},
                       options.resume, exports, err);
  }
  if (!start.error.empty()) {
    err << "harvester: " << start.error << "\n";
    report.exitCode = kExitUsage;
    return report;
  }
  std::error_code ec;
  if (!options.resume) fs::remove_all(kStageRoot, ec);
  std::vector<std::unique_ptr<KeywordStage>> stages(start.tasks.size());
  int toSearch = 0;
  for (std::size_t i = 0; i < start.tasks.size(); ++i) {
    KeywordTask& task = start.tasks[i];
    if (task.progress.ended) {
      // In Result.txt already; a run killed right after the merge left its
      // stage behind.
      fs::remove_all(fs::path(kStageRoot) / std::to_string(i), ec);
      continue;
    }
    std::string error;
    stages[i] = KeywordStage::Open(kStageRoot, static_cast<int>(i), options.site, task.keyword,
                                   options.exports, options.resume, task, err, error);
    if (!stages[i]) {
      err << "harvester: " << error << "\n";
      report.exitCode = kExitUsage;
      return report;
    }
    if (!task.progress.ended) {
      toSearch++;
      if (task.progress.lastPage() > 0) {
        err << "harvester: resuming \"" << task.keyword << "\" at page " << task.progress.lastPage()
            << " after its row " << task.progress.rows.at(task.progress.lastPage()) << "\n";
      }
    }
  }

  const int count = std::max(1, std::min(options.jobs, toSearch));
  std::vector<WorkerBrowser> browsers =
      toSearch > 0 ? StartWorkerBrowsers(options, count, startBrowser, startContexts, err)
                   : std::vector<WorkerBrowser>{};
  if (toSearch > 0 && browsers.empty()) {
    report.exitCode = kExitNoBrowser;
    return report;
  }
  if (static_cast<int>(browsers.size()) < count && toSearch > 0) {
    err << "harvester: " << browsers.size() << " of " << count
        << " workers have a browser; the run goes on with them\n";
  }

  Pool pool(options, std::move(start.tasks), std::move(stages), start.journal.get(), files, err,
            stop);
  for (WorkerBrowser& browser : browsers) pool.AddWorker(std::move(browser));
  pool.Run();
  report.keywords = pool.TakeReports();
  report.workers = pool.workerReports();
  std::vector<int> codes;
  for (const KeywordReport& k : report.keywords) {
    codes.push_back(k.exitCode);
    if (k.endedBefore) continue;
    report.pages += k.pages;
    report.rows += k.rows;
    report.rowsLost += k.rowsLost;
    report.snapshots += k.snapshots;
  }
  report.restedAtStep = pool.restedAtStep();
  report.exitCode = pool.stopSignal() ? SignalExitCode(pool.stopSignal()) : BatchExitCode(codes);
  if (!pool.mergeError().empty() && report.exitCode == kExitOk) report.exitCode = kExitRowsLost;
  // Nothing waits: the folder of the stages goes (it is not removed while a
  // stage is in it).
  fs::remove(kStageRoot, ec);
  if (const int waiting = pool.waiting(); waiting > 0) {
    err << "harvester: the rows of " << waiting << " keyword" << (waiting == 1 ? "" : "s")
        << " wait in " << kStageRoot << " for the keywords before them; --resume goes on with "
        << (waiting == 1 ? "it" : "them") << "\n";
  }
  if (start.journal && !start.journal->failure().empty()) {
    err << "harvester: " << start.journal->failure() << "\n";
  }
  return report;
}

}  // namespace run
