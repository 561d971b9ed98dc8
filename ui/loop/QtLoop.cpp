/*
 * Fits the form's messages, its timer and the browser's events into the Qt event loop. Messages
 * and browser events are delivered through queued calls, so they never run inside the code that
 * raised them. The pump is woken by the browser's descriptor or just before the loop sleeps, and
 * hands over one event per queued call.
 */
#include "ui/loop/QtLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace ui {

void QtMessageQueue::PostMessage(unsigned message) {
  pending_++;
  QMetaObject::invokeMethod(
      this,
      [this, message] {
        // Lowered before delivery, so a handler that posts again sees a count of 1 and not 2.
        pending_--;
        deliver_(message);
      },
      Qt::QueuedConnection);
}

QtTimer::QtTimer(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(false);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Checks enabled_ as well, so a timeout arriving after SetEnabled(false) does nothing.
    if (enabled_ && OnTimer) OnTimer();
  });
}

void QtTimer::SetInterval(int ms) {
  if (ms == interval_) return;
  interval_ = ms;
  if (enabled_) Restart();
}

void QtTimer::SetEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  if (on)
    Restart();
  else
    timer_.stop();
}

void QtTimer::Restart() {
  timer_.start(interval_);
}

BrowserEventPump::BrowserEventPump(browser::BrowserEvents& events, QObject* parent)
    : QObject(parent), events_(events) {
  const int fd = events_.ReadFd();
  if (fd >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
      events_.ReadAvailable();
      if (events_.HasQueuedEvents()) Schedule();
      // A closed pipe stays readable; stop watching it once the binding says so.
      if (events_.ReadFd() < 0) notifier_->setEnabled(false);
    });
  }
  if (auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread())) {
    aboutToBlock_ = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      // Catches events queued without new data on the descriptor, which would otherwise wait while
      // the loop sleeps.
      if (events_.HasQueuedEvents()) Schedule();
    });
  }
}

BrowserEventPump::~BrowserEventPump() {
  disconnect(aboutToBlock_);
}

void BrowserEventPump::Schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  QMetaObject::invokeMethod(this, &BrowserEventPump::DispatchOne, Qt::QueuedConnection);
}

void BrowserEventPump::DispatchOne() {
  // Cleared first, so events that arrive during the dispatch can schedule the next call.
  scheduled_ = false;
  events_.DispatchOneEvent();
  if (afterDispatch) afterDispatch();
  if (events_.HasQueuedEvents()) Schedule();
}

}  // namespace ui
