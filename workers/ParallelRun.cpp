#include "workers/ParallelRun.h"

#include <QEventLoop>
#include <QThread>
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
#include "loop/OnceReadable.h"
#include "util/ResultFile.h"
#include "util/SerialLines.h"
#include "util/Tutil.h"
#include "util/UtcClock.h"

namespace run {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A thread of its own for the workers of one event source: a worker whose
// page has a mailbox of its own (pages that share a browser of ours, whose
// connection is read on a thread of its own), a browser elsewhere or a
// borrowed session. Everything of its workers (their pages, their runners,
// their timers) lives and runs on it, and the pool hears of them only
// through messages to its own loop, so a worker that waits for its browser
// holds up nobody else. Nothing else of the pool is touched there.
struct Lane {
  explicit Lane(util::SerialLines& lines) : err(lines.NewStream()) {
    home.moveToThread(&thread);
    thread.start();
  }
  ~Lane() {
    thread.quit();
    thread.wait();
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  QThread thread;
  QObject home;  // lives on `thread`: what is sent to it runs there
  std::unique_ptr<std::ostream> err;
};

// What the pool needs of a runner whose keyword has ended, read where the
// runner lives.
struct RunnerEnd {
  RunStats stats;
  bool runEnded = false;
  bool browserFailed = false;
  KeywordTask task;
};

struct Worker {
  WorkerBrowser browser;
  Lane* lane = nullptr;  // null: on the pool's own thread
  FormSteps steps;
  std::unique_ptr<WindowlessForm> desk;
  std::unique_ptr<KeywordRunner> runner;
  WorkerReport report;
  int keyword = -1;  // in hand; -1 when free
  bool dead = false;
  bool runEndedSeen = false;  // a lane's runner, as of its last keyword's end
};

// Runs `work` where `lane` lives (here when there is none); `wait` waits
// until it has run.
void RunOn(Lane* lane, std::function<void()> work, bool wait = false) {
  if (!lane) {
    work();
    return;
  }
  QMetaObject::invokeMethod(&lane->home, std::move(work),
                            wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

class Pool {
 public:
  Pool(const RunOptions& options, std::vector<KeywordTask> tasks,
       std::vector<std::unique_ptr<KeywordStage>> stages, Journal* journal, RunFiles files,
       std::ostream& err, const StopSignals* stop, archive::RunArchive* archive)
      : options_(options),
        tasks_(std::move(tasks)),
        stages_(std::move(stages)),
        journal_(journal),
        files_(std::move(files)),
        lines_(err),
        ownErr_(Threaded(options) ? lines_.NewStream() : nullptr),
        err_(ownErr_ ? *ownErr_ : err),
        stop_(stop),
        archive_(archive),
        reports_(tasks_.size()),
        lost_(tasks_.size()),
        handedOff_(tasks_.size(), false) {}

  ~Pool() {
    // A lane's runners go on their own thread, before it ends; the browsers
    // after it, with the workers.
    for (auto& w : workers_) {
      if (!w->lane) continue;
      RunOn(
          w->lane,
          [&w] {
            w->runner.reset();
            w->desk.reset();
          },
          true);
    }
    lanes_.clear();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Whether the workers run on lanes of their own: whenever there are
  // several; one worker runs on the pool's own thread.
  static bool Threaded(const RunOptions& options) { return Parallel(options); }

  void AddWorker(WorkerBrowser browser) {
    auto w = std::make_unique<Worker>();
    w->browser = std::move(browser);
    w->report.name = "w" + std::to_string(workers_.size() + 1);
    w->report.where = w->browser.where;
    if (Threaded(options_)) {
      // One lane for each source of events: a page read by another page's
      // loop shares that page's thread.
      std::unique_ptr<Lane>& lane = lanes_[w->browser.host->EventSource()];
      if (!lane) lane = std::make_unique<Lane>(lines_);
      w->lane = lane.get();
    }
    Worker* worker = w.get();
    std::ostream& err = worker->lane ? *worker->lane->err : err_;
    RunOn(
        worker->lane,
        [this, worker, &err] {
          worker->desk = std::make_unique<WindowlessForm>(
              *worker->browser.host, FormSettings(options_),
              SnapshotOptions{SnapshotRootOf(options_), util::UtcNow}, err, options_.verbose,
              &worker->steps);
          worker->runner =
              std::make_unique<KeywordRunner>(*worker->desk, *worker->browser.host, options_,
                                              noExports_, nullptr, err, stop_, archive_);
          worker->runner->SetName(worker->report.name);
        },
        true);
    workers_.push_back(std::move(w));
  }

  // Browsers still asked for as the run begins: the end of each request
  // comes to the pool's own thread as a message, where a browser joins as a
  // new worker and is dealt the next keyword.
  void Expect(ComingBrowsers& coming) {
    coming_ = coming.HandTo([this](ComingBrowsers::Came came) {
      QMetaObject::invokeMethod(
          &home_, [this, came = std::move(came)]() mutable { Arrived(std::move(came)); },
          Qt::QueuedConnection);
    });
  }

  // Runs until every keyword has ended or nobody is left to search them.
  void Run() {
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
      if (tasks_[i].progress.ended) {
        reports_[i] = EndedBefore(tasks_[i]);
        reports_[i]->rowsIn =
            stages_[i] ? stages_[i]->resultFile().string() : util::kResultFileName;
        mergeable_.insert(static_cast<int>(i));
      } else {
        pending_.push_back(static_cast<int>(i));
      }
    }
    Merge();
    started_ = Clock::now();
    if (stop_) {
      signalled_ = ui::OnceReadable(stop_->wakeFd(), [this] {
        for (auto& w : workers_) {
          RunOn(w->lane, [runner = w->runner.get()] { runner->Stop(); });
        }
        // A run that waits for a browser, no keyword in hand, ends here.
        QTimer::singleShot(0, [this] { Deal(); });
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
      } else if (lost_[i]) {
        // Handed on, and no worker was left to take it.
        KeywordReport k = std::move(*lost_[i]);
        k.message += "; no worker was left to go on with it";
        reports.push_back(std::move(k));
      } else {
        // Never searched: the run stopped, or no worker was left.
        KeywordReport k;
        k.keyword = tasks_[i].keyword;
        k.exitCode = stopSignal() ? SignalExitCode(stopSignal()) : kExitFailed;
        reports.push_back(std::move(k));
      }
      KeywordReport& k = reports.back();
      // Whatever it had, merged in its turn or waiting in its stage.
      if (static_cast<int>(i) < merged_) {
        k.rowsIn = util::kResultFileName;
      } else if (stages_[i]) {
        k.rowsIn = stages_[i]->resultFile().string();
      } else if (!k.endedBefore) {
        k.rowsIn.clear();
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
  int restedAtStep() const { return restedAtStep_; }
  [[nodiscard]] const std::string& mergeError() const { return mergeError_; }

 private:
  // A worker that can still search: its browser has not been lost.
  static bool Alive(const Worker& w) {
    return !w.dead && !(w.lane ? w.runEndedSeen : w.runner->runEnded());
  }

  // Every free worker that can still search gets the next keyword.
  void Deal() {
    for (auto& w : workers_) {
      if (!Alive(*w) || w->keyword >= 0 || pending_.empty() || stopSignal() ||
          !stageError_.empty()) {
        continue;
      }
      const int i = pending_.front();
      if (!OpenStage(i)) break;
      pending_.pop_front();
      w->keyword = i;
      Worker* worker = w.get();
      if (lost_[i]) {
        err_ << "[" << w->report.name << " " << tasks_[i].keyword
             << "] another worker goes on with the keyword where it stopped (" << lostBy_[i]
             << "'s browser was lost)\n";
      }
      RunOn(worker->lane, [this, worker, task = tasks_[i]] {
        worker->runner->Start(task, [this, worker](KeywordReport k) { Finished(*worker, k); });
      });
    }
    const bool busy = std::any_of(workers_.begin(), workers_.end(),
                                  [](const auto& w) { return w->keyword >= 0; });
    const bool anyAlive =
        std::any_of(workers_.begin(), workers_.end(), [](const auto& w) { return Alive(*w); });
    // Without a worker, a browser still coming may yet take the keywords
    // left; once they have all ended, none is waited for.
    if (!busy &&
        (pending_.empty() || (!anyAlive && coming_ == 0) || stopSignal() || !stageError_.empty())) {
      loop_.exit(0);
    }
  }

  void Arrived(ComingBrowsers::Came came) {
    coming_--;
    if (came.browser) {
      AddWorker(std::move(*came.browser));
    } else {
      err_ << "harvester: " << came.said << "\n";
    }
    Deal();
  }

  // Keyword i's stage, with its files open: new when the keyword is first
  // searched, or taken up where its journal says. A run of many keywords
  // holds open the files of those in hand only.
  bool OpenStage(int i) {
    std::string error;
    KeywordStage* stage = stages_[i].get();
    if (stage && stage->open()) return true;
    if (stage
            ? stage->Reopen(tasks_[i], err_, error)
            : static_cast<bool>(stages_[i] = KeywordStage::Open(
                                    kStageRoot, i, options_.site, tasks_[i].keyword,
                                    options_.exports, /*resume=*/false, tasks_[i], err_, error))) {
      return true;
    }
    // No keyword can be searched without a place for its rows: the ones
    // left wait for a run that can (--resume).
    stageError_ = error;
    err_ << "harvester: " << error << "; the keywords from \"" << tasks_[i].keyword
         << "\" on are not searched\n";
    KeywordReport k;
    k.keyword = tasks_[i].keyword;
    k.exitCode = kExitRowsLost;
    k.message = error;
    reports_[i] = std::move(k);
    pending_.erase(std::find(pending_.begin(), pending_.end(), i));
    return false;
  }

  // Where the worker's runner lives: what the pool needs of it, then on to
  // the pool's own loop.
  void Finished(Worker& w, KeywordReport k) {
    KeywordRunner& runner = *w.runner;
    RunnerEnd end{runner.desk().form().stats(), runner.runEnded(), runner.browserFailed(),
                  runner.task()};
    if (!w.lane) {
      Ended(w, std::move(k), std::move(end));
      return;
    }
    QMetaObject::invokeMethod(
        &home_,
        [this, &w, k = std::move(k), end = std::move(end)]() mutable {
          Ended(w, std::move(k), std::move(end));
        },
        Qt::QueuedConnection);
  }

  void Ended(Worker& w, KeywordReport k, RunnerEnd runner) {
    const int i = w.keyword;
    w.keyword = -1;
    w.runEndedSeen = runner.runEnded;
    w.report.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    w.report.pages = runner.stats.pagesHarvested;
    w.report.rows = runner.stats.rowsSaved;
    if (runner.runEnded) {
      // Every worker of that browser lost it too, whether or not it has
      // heard yet: none of them is given a keyword again.
      for (auto& o : workers_) {
        if (o->browser.host->BrowserIdentity() == w.browser.host->BrowserIdentity()) {
          o->dead = true;
        }
      }
    }
    // Its files are let go until it is taken up again or merged.
    if (stages_[i]) stages_[i]->Close();
    if (lost_[i]) {
      // What the worker before got of it, beside the figures it carried.
      const KeywordReport& before = *lost_[i];
      k.started = before.started;
      k.retries += before.retries;
      k.newLogins += before.newLogins;
      k.capturesFailed += before.capturesFailed;
    }
    if (runner.browserFailed && !stopSignal() && !k.ran) {
      // Dealt to a worker whose browser had gone before it could start: the
      // keyword goes back to the others as it was.
      pending_.push_front(i);
    } else if (runner.browserFailed && !stopSignal()) {
      // Not over: its rows wait in its stage, for another worker (once) or
      // for --resume.
      const bool anyAlive =
          std::any_of(workers_.begin(), workers_.end(), [](const auto& o) { return Alive(*o); });
      const bool handOn = !handedOff_[i] && (anyAlive || coming_ > 0);
      k.resumable = true;
      k.message = "the browser of worker " + w.report.name + " was lost after " +
                  std::to_string(k.rows) + " rows" +
                  (k.rows > 0 ? "; they wait in " + k.rowsIn : "");
      err_ << "[" << w.report.name << " " << tasks_[i].keyword << "] " << k.message << "\n";
      lost_[i] = std::move(k);
      lostBy_[i] = w.report.name;
      if (handOn) {
        // Its progress is read back from its stage when it is dealt again;
        // what runs before this one had done of it stays.
        handedOff_[i] = true;
        tasks_[i] = std::move(runner.task);
        pending_.push_front(i);
      }
    } else {
      restedAtStep_ = k.restedAtStep;
      // Ended in its stage, done or failed for good: the keyword goes into
      // Result.txt in its turn. One a signal stopped stays staged for
      // --resume, and so do the ones after it.
      if (k.ran && !stopSignal()) {
        mergeable_.insert(i);
        w.report.keywords++;
      }
      lost_[i].reset();
      reports_[i] = std::move(k);
      Merge();
    }
    QTimer::singleShot(0, [this] { Deal(); });
  }

  // Every keyword whose turn has come goes into the run's files.
  void Merge() {
    // Once the run's files could not take a keyword, the rest stays staged,
    // whole, for a resumed run.
    if (!mergeError_.empty()) return;
    while (merged_ < static_cast<int>(tasks_.size()) && mergeable_.count(merged_)) {
      const int i = merged_;
      if (KeywordStage* stage = stages_[i].get()) {
        OutputLengths after;
        std::string error;
        if (!stage->MergeInto(files_, after, error)) {
          err_ << "harvester: " << error << "\n";
          mergeError_ = error;
          return;
        }
        if (journal_) {
          const KeywordReport& k = *reports_[i];
          journal_->KeywordMerged(i, k.exitCode, after,
                                  KeywordFigures{k.pages, k.rows, k.snapshots});
        }
        stage->Remove();
        stages_[i].reset();
      }
      merged_++;
    }
  }

  const RunOptions& options_;
  std::vector<KeywordTask> tasks_;
  std::vector<std::unique_ptr<KeywordStage>> stages_;  // null: none yet, or merged
  Journal* journal_;
  RunFiles files_;
  // With lanes, every thread writes whole lines; the pool through its own.
  util::SerialLines lines_;
  std::unique_ptr<std::ostream> ownErr_;
  std::ostream& err_;
  const StopSignals* stop_;
  archive::RunArchive* archive_;  // the runners record into it from their lanes
  exports::ExportSet noExports_;  // every task brings its own outputs
  std::vector<std::unique_ptr<Worker>> workers_;
  std::map<const void*, std::unique_ptr<Lane>> lanes_;  // by the browser's event source
  QObject home_;  // the pool's own thread: where the lanes send a keyword's end
  std::vector<std::optional<KeywordReport>> reports_;
  // Keywords whose browser was lost, as far as they came, waiting for
  // another worker; and the worker that lost each.
  std::vector<std::optional<KeywordReport>> lost_;
  std::map<int, std::string> lostBy_;
  std::vector<bool> handedOff_;
  std::set<int> mergeable_;
  std::deque<int> pending_;
  int coming_ = 0;  // browsers asked for whose request has not ended
  int merged_ = 0;
  int restedAtStep_ = 0;
  std::string mergeError_;
  std::string stageError_;
  Clock::time_point started_;
  QEventLoop loop_;
  std::unique_ptr<QSocketNotifier> signalled_;
};

RunReport Refused(int exitCode, std::string message) {
  RunReport report;
  report.exitCode = exitCode;
  report.message = std::move(message);
  return report;
}

// The run's files cut back (or started afresh) and its journal opened; the
// stages are taken up after that, so whatever would refuse one of them
// refuses the run before either is touched.
RunStart StartStagedRun(const RunOptions& options, const RunFiles& files,
                        const JournalIdentity& identity, std::ostream& err,
                        const RunRecordBinding* record) {
  RunStart start;
  if (options.resume) start.error = StagedResumeRefusal(files, identity, kStageRoot);
  if (start.error.empty()) {
    // The run's exports are only created (or cut back) here: the keywords'
    // lines come whole from their stages.
    exports::ExportSet exports;
    start = StartRunIn(files, identity, options.resume, exports, err, /*tell=*/true, record);
  }
  return start;
}

// How many keywords are left to search, or why the run cannot go on.
struct StagesTaken {
  int toSearch = 0;
  std::string error;
};

// The stages a run before left, for how far each keyword came.
StagesTaken TakeUpStages(const RunOptions& options, std::vector<KeywordTask>& tasks,
                         std::vector<std::unique_ptr<KeywordStage>>& stages, std::ostream& err) {
  std::error_code ec;
  if (!options.resume) fs::remove_all(kStageRoot, ec);
  int toSearch = 0;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    KeywordTask& task = tasks[i];
    const fs::path folder = fs::path(kStageRoot) / std::to_string(i);
    if (task.progress.ended) {
      // In Result.txt already; a run killed right after the merge left its
      // stage behind.
      fs::remove_all(folder, ec);
      continue;
    }
    if (options.resume && fs::is_directory(folder, ec)) {
      std::string error;
      stages[i] = KeywordStage::Open(kStageRoot, static_cast<int>(i), options.site, task.keyword,
                                     options.exports, /*resume=*/true, task, err, error);
      if (!stages[i]) return {0, error};
      stages[i]->Close();
    }
    if (!task.progress.ended) {
      toSearch++;
      if (task.progress.lastPage() > 0) {
        err << "harvester: resuming \"" << task.keyword << "\" at page " << task.progress.lastPage()
            << " after its row " << task.progress.rows.at(task.progress.lastPage()) << "\n";
      }
    }
  }
  return {toSearch, {}};
}

// This run's part of each keyword's figures, and the run's exit code.
void AddUp(RunReport& report, const Pool& pool) {
  std::vector<int> codes;
  for (const KeywordReport& k : report.keywords) {
    codes.push_back(k.exitCode);
    if (k.endedBefore) continue;
    report.pages += k.pages - k.before.pages;
    report.rows += k.rows - k.before.rows;
    report.rowsLost += k.rowsLost;
    report.snapshots += k.snapshots - k.before.snapshots;
    report.capturesFailed += k.capturesFailed;
  }
  report.restedAtStep = pool.restedAtStep();
  report.exitCode = pool.stopSignal() ? SignalExitCode(pool.stopSignal()) : BatchExitCode(codes);
  if (!pool.mergeError().empty() && report.exitCode == kExitOk) report.exitCode = kExitRowsLost;
}

// The keywords whose rows still wait in their stages, and what --resume
// will do with them.
void TellWhatWaits(const RunReport& report, const Pool& pool, const RunFiles& files,
                   std::ostream& err) {
  const int waiting =
      static_cast<int>(std::count_if(report.keywords.begin(), report.keywords.end(),
                                     [](const KeywordReport& k) { return k.RowsStaged(); }));
  if (waiting == 0) return;
  const char* them = waiting == 1 ? "it" : "them";
  err << "harvester: the rows of " << waiting << " keyword" << (waiting == 1 ? "" : "s")
      << " wait in " << kStageRoot << "; --resume ";
  if (pool.mergeError().empty()) {
    err << "goes on with " << them << "\n";
  } else {
    err << "puts " << them << " into " << files.result.string() << " once it can be written\n";
  }
}

}  // namespace

bool Parallel(const RunOptions& options) {
  return options.jobs > 1 || options.browserEndpoints.size() > 1 || !options.webdriver.empty();
}

RunReport RunParallel(const RunOptions& options, const std::vector<std::string>& keywords,
                      const browser::BrowserFactory& startBrowser,
                      const ContextsFactory& startContexts, std::ostream& err,
                      const StopSignals* stop, const RunRecordBinding* record,
                      archive::RunArchive* archive) {
  const RunFiles files{util::kResultFileName, kJournalFile, options.exports};
  const JournalIdentity identity{options.site, keywords, /*staged=*/true,
                                 text::EncodingName(options.encoding)};
  RunStart start = StartStagedRun(options, files, identity, err, record);
  if (!start.error.empty()) {
    err << "harvester: " << start.error << "\n";
    return Refused(kExitUsage, start.error);
  }
  // A keyword's stage is opened when a worker takes it; only a resumed run
  // looks into those a run before left.
  std::vector<std::unique_ptr<KeywordStage>> stages(start.tasks.size());
  const StagesTaken taken = TakeUpStages(options, start.tasks, stages, err);
  if (!taken.error.empty()) {
    err << "harvester: " << taken.error << "\n";
    return Refused(kExitUsage, taken.error);
  }
  const int toSearch = taken.toSearch;

  const int count = std::max(1, std::min(options.jobs, toSearch));
  std::string browserError;
  WorkerBrowsers browsers = toSearch > 0 ? StartWorkerBrowsers(options, count, startBrowser,
                                                               startContexts, err, browserError)
                                         : WorkerBrowsers{};
  if (toSearch > 0 && browsers.ready.empty()) {
    return Refused(kExitNoBrowser, "no worker got a browser: " + browserError);
  }
  if (static_cast<int>(browsers.ready.size()) < count && toSearch > 0) {
    err << "harvester: " << browsers.ready.size() << " of " << count << " workers have a browser; "
        << (browsers.coming ? "the others join as the server lends theirs\n"
                            : "the run goes on with them\n");
  }

  Pool pool(options, std::move(start.tasks), std::move(stages), start.journal.get(), files, err,
            stop, archive);
  for (WorkerBrowser& browser : browsers.ready) pool.AddWorker(std::move(browser));
  if (browsers.coming) pool.Expect(*browsers.coming);
  pool.Run();
  // Before the pool goes: nothing is handed to it from now on.
  if (browsers.coming) {
    if (const int out = browsers.coming->GiveUp(); out > 0) {
      err << "harvester: " << out << " browser" << (out == 1 ? "" : "s")
          << " asked of the server had not come when the run ended; not waited for\n";
    }
  }
  RunReport report;
  report.keywords = pool.TakeReports();
  report.workers = pool.workerReports();
  AddUp(report, pool);
  // Nothing waits: the folder of the stages goes (it is not removed while a
  // stage is in it).
  std::error_code ec;
  fs::remove(kStageRoot, ec);
  TellWhatWaits(report, pool, files, err);
  if (start.journal && !start.journal->failure().empty()) {
    err << "harvester: " << start.journal->failure() << "\n";
  }
  return report;
}

}  // namespace run
