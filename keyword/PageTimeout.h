// A page that keeps loading beyond a limit: a site that never answers would
// otherwise keep a run from resting for ever.
//
// A browser that stopped answering looks the same from here, so the time-out
// first asks the browser something (the caller does, on kProbe). A browser
// that is gone then reports itself as an event of the loop; only once the
// events queued meanwhile are handled, or a bounded number of looks later,
// is the site blamed.
#pragma once

#include <chrono>
#include <optional>

namespace run {

class PageTimeout {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  enum class Verdict {
    kWaiting,   // nothing to do
    kProbe,     // ask the browser something now
    kTimedOut,  // the page did not finish within the limit
  };
  static constexpr int kProbeLooks = 20;

  explicit PageTimeout(std::chrono::milliseconds limit, int probeLooks = kProbeLooks)
      : limit_(limit), probeLooks_(probeLooks) {}

  // One look: whether a page is loading, whether browser events are still
  // waiting to be handled, and the time.
  Verdict Observe(bool loading, bool eventsPending, TimePoint now);
  // A document completed: pages follow each other closely in a run, so the
  // looks alone may never see the browser idle between two; every completed
  // document starts the clock again.
  void DocumentCompleted() { Reset(); }
  void Reset();
  std::chrono::milliseconds limit() const { return limit_; }
  // When the page now loading must have come, counted from the first look
  // that saw it loading; none while no page is seen loading.
  [[nodiscard]] std::optional<TimePoint> deadline() const {
    if (!loadingSince_) return std::nullopt;
    return *loadingSince_ + limit_;
  }

 private:
  std::chrono::milliseconds limit_;
  int probeLooks_;
  std::optional<TimePoint> loadingSince_;
  int looksSinceProbe_ = -1;  // -1: not asked while this page loads
};

}  // namespace run
