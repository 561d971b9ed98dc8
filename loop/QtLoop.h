// The window's event-loop pieces on Qt: the message queue, the window timer,
// and the hand-over of browser events one loop turn at a time.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>

#include "browser/BrowserHost.h"
#include "form/Components.h"

namespace ui {

// PostMessage queues the message behind everything already queued; the loop
// delivers it later, never inside the caller.
class QtMessageQueue : public QObject, public MessageQueue {
  Q_OBJECT
 public:
  explicit QtMessageQueue(std::function<void(unsigned)> deliver, QObject* parent = nullptr)
      : QObject(parent), deliver_(std::move(deliver)) {}
  void PostMessage(unsigned message) override;
  int pending() const { return pending_; }

 private:
  std::function<void(unsigned)> deliver_;
  int pending_ = 0;
};

// A window timer on a QTimer, with the rules the step machine relies on (see
// ui::Timer): QTimer alone would restart its wait on every start.
class QtTimer : public QObject, public Timer {
  Q_OBJECT
 public:
  explicit QtTimer(QObject* parent = nullptr);
  int Interval() const override { return interval_; }
  void SetInterval(int ms) override;
  bool Enabled() const override { return enabled_; }
  void SetEnabled(bool on) override;
  // Until the next tick; -1 while switched off.
  int RemainingMs() const { return enabled_ ? timer_.remainingTime() : -1; }

 private:
  void Restart();
  QTimer timer_;
  int interval_ = 1000;
  bool enabled_ = false;
};

// Watches the browser's pipe and dispatches its queued events one per loop
// turn, interleaved with posted messages in arrival order. Events queued while
// a call waited for its reply are picked up before the loop next sleeps.
//
// Hosts that share one connection (BrowserEvents::EventSource) each get a
// pump of their own, and the pumps share one watch of the descriptor: one
// notifier per socket (Qt allows no more), one read per readiness, and then
// each pump dispatches only its own host's events.
class BrowserEventPump : public QObject {
  Q_OBJECT
 public:
  explicit BrowserEventPump(browser::BrowserEvents& events, QObject* parent = nullptr);
  ~BrowserEventPump() override;
  bool busy() const { return scheduled_ || events_.HasQueuedEvents(); }
  // Called after each dispatched event (for rest detection).
  std::function<void()> afterDispatch;

 private:
  class Watch;
  void Schedule();
  void DispatchOne();
  browser::BrowserEvents& events_;
  std::shared_ptr<Watch> watch_;
  QMetaObject::Connection aboutToBlock_;
  bool scheduled_ = false;
};

}  // namespace ui
