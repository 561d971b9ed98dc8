// What a run did: per keyword and in all, for the summary and the exit code.
#pragma once

#include <string>
#include <vector>

#include "run/ExitCodes.h"

namespace run {

// One keyword of the run. Its counts are its own, not the run's so far.
struct KeywordReport {
  std::string keyword;  // UTF-8
  int exitCode = kExitOk;
  int pages = 0;
  int rows = 0;
  int rowsLost = 0;
  int snapshots = 0;
  int restedAtStep = 0;
  bool ran = false;  // false: the run had ended before its turn
};

struct RunReport {
  int exitCode = kExitOk;
  int pages = 0;
  int rows = 0;
  int rowsLost = 0;
  int snapshots = 0;
  int restedAtStep = 0;
  double seconds = 0;
  std::vector<KeywordReport> keywords;
};

}  // namespace run
