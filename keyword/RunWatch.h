// Looks at a search from its start until it rests or a page keeps loading
// beyond the limit: the window and the unattended run both need to know when
// a search is over, to tell the operator how it ended.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "keyword/PageTimeout.h"
#include "keyword/RestDetector.h"

namespace run {

class RunWatch : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kLookEvery{100};

  // What the watch reads of the run at each look.
  struct Probes {
    // Nothing pending: no tick, no posted message, no browser event, no page
    // loading (or the browser is gone).
    std::function<bool()> quiet;
    // A page is loading in a browser that still runs.
    std::function<bool()> loading;
    // Browser events wait to be handled.
    std::function<bool()> eventsPending;
    // Nothing pending but, maybe, browser events waiting to be handled (or
    // the browser is gone). May be empty: then browser events count as work
    // that may carry the search on.
    std::function<bool()> settled;
    // Asks the browser something: a browser that is gone then says so.
    std::function<void()> askBrowser;
  };

  RunWatch(Probes probes, std::chrono::milliseconds pageTimeout, QObject* parent = nullptr);

  // Starts watching a search, or starts over when already watching.
  void Start();
  void Stop();
  [[nodiscard]] bool watching() const { return timer_.isActive(); }
  // A document completed: the page time-out's clock starts again.
  void DocumentCompleted();
  // The search asked for no further page: it rests at the first look that
  // finds nothing pending. That look comes on the next turn of the loop, once
  // the handler that said so has returned, and again after each browser
  // event handled (see EventHandled) while those are all that is pending.
  void SearchOver();
  // A browser event was handled.
  void EventHandled();

  // Each once per Start, after the watch has stopped itself.
  std::function<void()> onRest;
  std::function<void()> onPageTimedOut;
  // The page time-out's deadline, each time it changes: set at the first
  // look that finds a page loading, gone when the page came or a search
  // starts. A watch that stops leaves it as it is: a page given up on, or
  // left loading by a stop, stays as overdue as it was.
  std::function<void(std::optional<PageTimeout::TimePoint>)> onDeadline;

 private:
  void Look();
  // A look for rest alone: the page time-out counts its own looks.
  void LookForRest(std::chrono::steady_clock::time_point now);
  // Posts a look for rest to the loop.
  void LookSoon();
  // Tells onDeadline when the page time-out's deadline is not the one told.
  void TellDeadline();

  Probes probes_;
  QTimer timer_;
  RestDetector rest_;
  PageTimeout timeout_;
  std::optional<PageTimeout::TimePoint> toldDeadline_;
};

}  // namespace run
