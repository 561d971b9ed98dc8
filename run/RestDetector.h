// Tells when a run has come to rest: nothing pending (no tick, no posted
// message, no browser event, no page loading) for a settle time. One quiet
// look is not enough: a click's navigation starts a moment after the click.
#pragma once

#include <chrono>
#include <optional>

namespace run {

class RestDetector {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kSettle{400};

  explicit RestDetector(std::chrono::milliseconds settle = kSettle) : settle_(settle) {}

  // One look at the run. True once every look for the settle time has found
  // it quiet.
  bool Observe(bool quiet, TimePoint now);
  // Starts over (a new search).
  void Reset() { quietSince_.reset(); }

 private:
  std::chrono::milliseconds settle_;
  std::optional<TimePoint> quietSince_;
};

}  // namespace run
