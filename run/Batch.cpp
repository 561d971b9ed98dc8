#include "run/Batch.h"

#include <QTimer>

namespace run {

Batch::Batch(KeywordRunner& runner, std::vector<std::string> keywords, const StopSignals* stop)
    : runner_(runner), keywords_(std::move(keywords)) {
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
  if (keywords_.empty()) return reports_;
  QTimer::singleShot(0, [this] { Next(); });
  loop_.exec();
  return reports_;
}

void Batch::Next() {
  const std::string& keyword = keywords_[reports_.size()];
  runner_.Start(keyword, [this](KeywordReport report) {
    reports_.push_back(std::move(report));
    if (reports_.size() == keywords_.size()) {
      loop_.exit(0);
    } else {
      Next();
    }
  });
}

}  // namespace run
