#include "run/Batch.h"

#include <QTimer>

namespace run {

Batch::Batch(KeywordRunner& runner, std::vector<KeywordTask> tasks, const StopSignals* stop)
    : runner_(runner), tasks_(std::move(tasks)) {
  // A signal is seen here as soon as the loop runs again; the harvest sees it
  // between two rows by itself.
  if (stop) {
    signalled_.emplace(stop->wakeFd(), QSocketNotifier::Read);
    QObject::connect(&*signalled_, &QSocketNotifier::activated, [this] {
      signalled_->setEnabled(false);
      runner_.Stop();
    });
  }
}

std::vector<KeywordReport> Batch::Run() {
  reports_.clear();
  if (tasks_.empty()) return reports_;
  QTimer::singleShot(0, [this] { Next(); });
  loop_.exec();
  return reports_;
}

void Batch::Next() {
  while (reports_.size() < tasks_.size() && tasks_[reports_.size()].progress.ended) {
    const KeywordTask& done = tasks_[reports_.size()];
    KeywordReport report;
    report.keyword = done.keyword;
    report.exitCode = done.progress.exitCode;
    report.endedBefore = true;
    // What the journal says of it; its pictures are those of its tables.
    report.pages = static_cast<int>(done.progress.rows.size());
    for (const auto& [page, rows] : done.progress.rows) report.rows += rows;
    report.snapshots = static_cast<int>(done.progress.pictures.size());
    reports_.push_back(report);
  }
  if (reports_.size() == tasks_.size()) {
    loop_.exit(0);
    return;
  }
  runner_.Start(tasks_[reports_.size()], [this](KeywordReport report) {
    reports_.push_back(std::move(report));
    Next();
  });
}

}  // namespace run
