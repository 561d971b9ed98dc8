/*
 * Follows one loading page from look to look: waiting up to the limit, then one probe, then the
 * time-out.
 */
#include "keyword/PageTimeout.h"

namespace run {

void PageTimeout::Reset() {
  loadingSince_.reset();
  looksSinceProbe_ = -1;
}

PageTimeout::Verdict PageTimeout::Observe(bool loading, bool eventsPending, TimePoint now) {
  if (!loading) {
    Reset();
    return Verdict::kWaiting;
  }
  if (!loadingSince_) {
    loadingSince_ = now;
    looksSinceProbe_ = -1;
    return Verdict::kWaiting;
  }
  if (now - *loadingSince_ < limit_) return Verdict::kWaiting;
  if (looksSinceProbe_ < 0) {
    looksSinceProbe_ = 0;
    return Verdict::kProbe;
  }
  // With 20 looks, 19 may wait on pending events; with none pending the time-out is immediate.
  if (eventsPending && ++looksSinceProbe_ < probeLooks_) return Verdict::kWaiting;
  return Verdict::kTimedOut;
}

}  // namespace run
