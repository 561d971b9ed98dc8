// Tells when a run has come to rest: nothing pending (no tick, no posted
// message, no browser event, no page loading) for a settle time. One quiet
// look is not enough: a click's navigation starts a moment after the click.
// A search that asked for no further page (its last page had no next-page
// cell) clicked nothing, so nothing can start later: one quiet look is rest.
#pragma once

#include <chrono>
#include <optional>

namespace run {

class RestDetector {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kSettle{400};

  // What a look found pending.
  enum class Pending {
    kNothing,
    // Only browser events, read but not handled yet: they tell what the
    // browser did, and a look after them tells whether the search goes on.
    kBrowserEvents,
    kWork,  // a tick, a posted message, a page loading
  };

  explicit RestDetector(std::chrono::milliseconds settle = kSettle) : settle_(settle) {}

  // One look at the run. True once every look for the settle time has found
  // it quiet, or at the first quiet look after SearchOver.
  bool Observe(Pending pending, TimePoint now);
  bool Observe(bool quiet, TimePoint now) {
    return Observe(quiet ? Pending::kNothing : Pending::kWork, now);
  }
  // The search asked for no further page. A look that finds work pending
  // forgets this, since that work may carry the search on: the settle time
  // applies again.
  void SearchOver() { over_ = true; }
  [[nodiscard]] bool searchOver() const { return over_; }
  // Starts over (a new search).
  void Reset() {
    quietSince_.reset();
    over_ = false;
  }

 private:
  std::chrono::milliseconds settle_;
  std::optional<TimePoint> quietSince_;
  bool over_ = false;
};

}  // namespace run
