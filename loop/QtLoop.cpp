#include "loop/QtLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <map>
#include <vector>

namespace ui {

void QtMessageQueue::PostMessage(unsigned message) {
  pending_++;
  QMetaObject::invokeMethod(
      this,
      [this, message] {
        pending_--;
        deliver_(message);
      },
      Qt::QueuedConnection);
}

QtTimer::QtTimer(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(false);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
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

// The one notifier of a source's descriptor and the pumps that share it.
class BrowserEventPump::Watch {
 public:
  Watch(const void* source, int fd) : source_(source), notifier_(fd, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { Ready(); });
  }
  ~Watch() { Registry().erase(source_); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The watch of `events`' source, made by its first pump; null when the
  // source has no descriptor to watch.
  static std::shared_ptr<Watch> For(browser::BrowserEvents& events) {
    const void* source = events.EventSource();
    auto& slot = Registry()[source];
    if (auto existing = slot.lock()) return existing;
    const int fd = events.ReadFd();
    if (fd < 0) {
      Registry().erase(source);
      return nullptr;
    }
    auto watch = std::make_shared<Watch>(source, fd);
    slot = watch;
    return watch;
  }

  void Add(BrowserEventPump* pump) { pumps_.push_back(pump); }
  void Remove(BrowserEventPump* pump) { std::erase(pumps_, pump); }

 private:
  // Pumps live on the thread of their loop, and so do the hosts they pump.
  static std::map<const void*, std::weak_ptr<Watch>>& Registry() {
    thread_local std::map<const void*, std::weak_ptr<Watch>> registry;
    return registry;
  }

  void Ready() {
    if (pumps_.empty()) return;
    // Reading through any one of the hosts queues every host's events.
    browser::BrowserEvents& events = pumps_.front()->events_;
    events.ReadAvailable();
    for (BrowserEventPump* pump : pumps_) {
      if (pump->events_.HasQueuedEvents()) pump->Schedule();
    }
    // A closed pipe stays readable; stop watching it once the binding says so.
    if (events.ReadFd() < 0) notifier_.setEnabled(false);
  }

  const void* source_;
  QSocketNotifier notifier_;
  std::vector<BrowserEventPump*> pumps_;
};

BrowserEventPump::BrowserEventPump(browser::BrowserEvents& events, QObject* parent)
    : QObject(parent), events_(events), watch_(Watch::For(events)) {
  if (watch_) watch_->Add(this);
  if (auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread())) {
    aboutToBlock_ = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      if (events_.HasQueuedEvents()) Schedule();
    });
  }
}

BrowserEventPump::~BrowserEventPump() {
  disconnect(aboutToBlock_);
  if (watch_) watch_->Remove(this);
}

void BrowserEventPump::Schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  QMetaObject::invokeMethod(this, &BrowserEventPump::DispatchOne, Qt::QueuedConnection);
}

void BrowserEventPump::DispatchOne() {
  scheduled_ = false;
  events_.DispatchOneEvent();
  if (afterDispatch) afterDispatch();
  if (events_.HasQueuedEvents()) Schedule();
}

}  // namespace ui
