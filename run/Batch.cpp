#include "run/Batch.h"

#include <QTimer>

namespace run {

Batch::Batch(KeywordRunner& runner, std::vector<KeywordTask> tasks, const StopSignals* stop)
    : runner_(runner), tasks_(std::move(tasks)) {
  // A signal is seen here as soon as the loop runs again; the harvest sees it
  // between two rows by itself.
  if (stop) {
    signalled_ = ui::OnceReadable(stop->wakeFd(), [this] { runner_.Stop(); });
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
    reports_.push_back(EndedBefore(tasks_[reports_.size()]));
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
