/*
 * Reports rest once quiet has lasted settle_ without a break; any activity restarts the wait.
 */
#include "ui/core/RestDetector.h"

namespace app {

bool RestDetector::Observe(bool quiet, TimePoint now) {
  if (!quiet) {
    quietSince_.reset();
    return false;
  }
  if (!quietSince_) quietSince_ = now;
  return now - *quietSince_ >= settle_;
}

}  // namespace app
