// The fault-mode flags of harvester-demo-site, read in one place so that
// the site's command line and its tests agree on what each flag accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "site/Faults.h"

namespace site {

enum class FlagRead {
  kNotAFault,  // some other flag: the caller reads it
  kTaken,      // stored in the faults
  kRefused,    // a fault flag whose value is out of its range
};

struct FlagOutcome {
  FlagRead read = FlagRead::kNotAFault;
  // With kRefused, what the value must be; empty where "bad option" says it
  // all.
  std::string why;
};

// Reads `flag` with its `value` into `faults`. "--fail-once-at",
// "--error-keyword" and "--stall-keyword" may be given several times, each
// adding a page or a keyword; every other flag replaces its value.
FlagOutcome ReadFaultFlag(std::string_view flag, std::string_view value, SiteFaults& faults);

// A whole number from 0 to `max` in decimal digits, nothing else.
std::optional<int> ParseCount(std::string_view text, int max);

}  // namespace site
