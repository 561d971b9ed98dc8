// The keywords of a run, searched in the order given, each to its end, in
// one event loop. A stop signal ends the keyword in hand and leaves the rest
// unsearched.
#pragma once

#include <QEventLoop>
#include <QSocketNotifier>
#include <optional>
#include <string>
#include <vector>

#include "run/KeywordRunner.h"
#include "run/Report.h"
#include "run/StopSignals.h"

namespace run {

class Batch {
 public:
  // `stop` may be null.
  Batch(KeywordRunner& runner, std::vector<std::string> keywords, const StopSignals* stop);

  // Runs the loop until every keyword has ended; their reports, in order.
  std::vector<KeywordReport> Run();

 private:
  void Next();

  KeywordRunner& runner_;
  std::vector<std::string> keywords_;
  std::vector<KeywordReport> reports_;
  QEventLoop loop_;
  std::optional<QSocketNotifier> signalled_;
};

}  // namespace run
