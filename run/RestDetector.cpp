/*
 * Measures the settle time from the first quiet look; a busy look clears it.
 */
#include "run/RestDetector.h"

namespace run {

bool RestDetector::Observe(bool quiet, TimePoint now) {
  if (!quiet) {
    quietSince_.reset();
    return false;
  }
  if (!quietSince_) quietSince_ = now;
  return now - *quietSince_ >= settle_;
}

}  // namespace run
