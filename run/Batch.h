// The keywords of a run, searched in the order given, each to its end, in
// one event loop. A stop signal ends the keyword in hand and leaves the rest
// unsearched; a keyword that ended in a run before (--resume) is not searched
// again.
#pragma once

#include <QEventLoop>
#include <memory>
#include <vector>

#include "keyword/KeywordRunner.h"
#include "loop/OnceReadable.h"
#include "signals/StopSignals.h"
#include "summary/Report.h"

namespace run {

class Batch {
 public:
  // `stop` may be null.
  Batch(KeywordRunner& runner, std::vector<KeywordTask> tasks, const StopSignals* stop);

  // Runs the loop until every keyword has ended; their reports, in order.
  std::vector<KeywordReport> Run();

 private:
  void Next();

  KeywordRunner& runner_;
  std::vector<KeywordTask> tasks_;
  std::vector<KeywordReport> reports_;
  QEventLoop loop_;
  std::unique_ptr<QSocketNotifier> signalled_;
};

}  // namespace run
