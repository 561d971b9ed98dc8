/*
 * Measures how long looks stay quiet; pending browser events restart that wait but keep what
 * SearchOver set.
 */
#include "keyword/RestDetector.h"

namespace run {

bool RestDetector::Observe(Pending pending, TimePoint now) {
  if (pending != Pending::kNothing) {
    quietSince_.reset();
    if (pending == Pending::kWork) over_ = false;
    return false;
  }
  if (over_) return true;
  if (!quietSince_) quietSince_ = now;
  return now - *quietSince_ >= settle_;
}

}  // namespace run
