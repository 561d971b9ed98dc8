/*
 * Looks at a search through its probes every 100 ms while the timer runs. Each of these looks asks
 * the page time-out first and goes on to the rest detector only when that says to wait; either can
 * stop the watch and call back. Once a search is over, extra looks for rest are posted between
 * ticks.
 */
#include "keyword/RunWatch.h"

namespace run {

RunWatch::RunWatch(Probes probes, std::chrono::milliseconds pageTimeout, QObject* parent)
    : QObject(parent), probes_(std::move(probes)), timeout_(pageTimeout) {
  timer_.setInterval(static_cast<int>(kLookEvery.count()));
  connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
}

void RunWatch::Start() {
  rest_.Reset();
  timeout_.Reset();
  TellDeadline();
  timer_.start();
}

void RunWatch::DocumentCompleted() {
  timeout_.DocumentCompleted();
  // Before the handlers of the page that came read it.
  TellDeadline();
}

void RunWatch::TellDeadline() {
  const auto deadline = timeout_.deadline();
  // Two empty deadlines are equal, so a Start with none told before stays silent.
  if (deadline == toldDeadline_) return;
  toldDeadline_ = deadline;
  if (onDeadline) onDeadline(deadline);
}

void RunWatch::Stop() {
  timer_.stop();
}

void RunWatch::SearchOver() {
  if (!watching()) return;
  rest_.SearchOver();
  LookSoon();
}

void RunWatch::EventHandled() {
  // Only at the end of a search: while pages follow each other the looks of
  // the timer are enough.
  if (watching() && rest_.searchOver()) LookSoon();
}

void RunWatch::LookSoon() {
  QTimer::singleShot(0, this, [this] {
    // Checked again on arrival, since the watch may have stopped after this was posted.
    if (watching()) LookForRest(std::chrono::steady_clock::now());
  });
}

void RunWatch::Look() {
  const auto now = std::chrono::steady_clock::now();
  const PageTimeout::Verdict verdict =
      timeout_.Observe(probes_.loading(), probes_.eventsPending(), now);
  TellDeadline();
  switch (verdict) {
    case PageTimeout::Verdict::kProbe:
      probes_.askBrowser();
      return;
    case PageTimeout::Verdict::kTimedOut:
      // Stopped before the callback, so that a Start made inside it is not undone.
      Stop();
      if (onPageTimedOut) onPageTimedOut();
      return;
    case PageTimeout::Verdict::kWaiting:
      break;
  }
  LookForRest(now);
}

void RunWatch::LookForRest(std::chrono::steady_clock::time_point now) {
  using Pending = RestDetector::Pending;
  Pending pending = Pending::kNothing;
  if (!probes_.quiet()) {
    // Without a settled probe, waiting events count as work and clear what SearchOver set.
    const bool onlyEvents = probes_.settled && probes_.settled() && probes_.eventsPending();
    pending = onlyEvents ? Pending::kBrowserEvents : Pending::kWork;
  }
  if (rest_.Observe(pending, now)) {
    Stop();
    if (onRest) onRest();
  }
}

}  // namespace run
