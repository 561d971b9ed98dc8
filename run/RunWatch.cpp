/*
 * Looks at the probes on a timer until the page times out or the run rests, then makes one
 * callback. A look that asks the browser skips the rest check.
 */
#include "run/RunWatch.h"

namespace run {

RunWatch::RunWatch(Probes probes, std::chrono::milliseconds pageTimeout, QObject* parent)
    : QObject(parent), probes_(std::move(probes)), timeout_(pageTimeout) {
  timer_.setInterval(static_cast<int>(kLookEvery.count()));
  connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
}

void RunWatch::Start() {
  rest_.Reset();
  timeout_.Reset();
  timer_.start();
}

void RunWatch::Stop() {
  timer_.stop();
}

void RunWatch::Look() {
  const auto now = std::chrono::steady_clock::now();
  switch (timeout_.Observe(probes_.loading(), probes_.eventsPending(), now)) {
    case PageTimeout::Verdict::kProbe:
      probes_.askBrowser();
      return;
    case PageTimeout::Verdict::kTimedOut:
      // Stopped before the callback, so that a callback that starts the watch again is not undone.
      Stop();
      if (onPageTimedOut) onPageTimedOut();
      return;
    case PageTimeout::Verdict::kWaiting:
      break;
  }
  if (rest_.Observe(probes_.quiet(), now)) {
    Stop();
    if (onRest) onRest();
  }
}

}  // namespace run
