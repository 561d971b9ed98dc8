// The loop's browser-event pumps for hosts that share one connection: a pump
// per host, one watch of the shared descriptor, each event dispatched once,
// by its own host's pump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loop/QtLoop.h"
#include "util/Fd.h"

namespace {

// A connection shared by hosts "a" and "b": each byte written to its pipe
// is one event for the host it names.
class SharedPipe {
 public:
  SharedPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    read_ = util::Fd(fds[0]);
    write_ = util::Fd(fds[1]);
  }
  void Write(const std::string& events) {
    EXPECT_EQ(::write(write_.get(), events.data(), events.size()),
              static_cast<ssize_t>(events.size()));
  }
  int fd() const { return read_.get(); }
  void ReadAll() {
    ++reads;
    char bytes[64];
    ssize_t n;
    while ((n = ::read(read_.get(), bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < n; ++i) queues[bytes[i]].push_back(bytes[i]);
    }
  }

  int reads = 0;
  std::map<char, std::deque<char>> queues;
  std::vector<std::string> dispatched;  // "<host> got <event>"

 private:
  util::Fd read_, write_;
};

class SharedHost : public browser::BrowserEvents {
 public:
  SharedHost(SharedPipe& pipe, char name) : pipe_(pipe), name_(name) {}
  int ReadFd() const override { return pipe_.fd(); }
  void ReadAvailable() override { pipe_.ReadAll(); }
  bool HasQueuedEvents() const override {
    auto it = pipe_.queues.find(name_);
    return it != pipe_.queues.end() && !it->second.empty();
  }
  bool DispatchOneEvent() override {
    if (!HasQueuedEvents()) return false;
    auto& queue = pipe_.queues[name_];
    pipe_.dispatched.push_back(std::string(1, name_) + " got " + queue.front());
    queue.pop_front();
    return true;
  }
  const void* EventSource() const override { return &pipe_; }

 private:
  SharedPipe& pipe_;
  char name_;
};

// Qt's complaints while a test runs, e.g. about a socket watched twice.
class QtWarnings {
 public:
  QtWarnings() { previous_ = qInstallMessageHandler(&Record); }
  ~QtWarnings() { qInstallMessageHandler(previous_); }
  static std::vector<std::string>& all() {
    static std::vector<std::string> warnings;
    return warnings;
  }

 private:
  static void Record(QtMsgType, const QMessageLogContext&, const QString& text) {
    all().push_back(text.toStdString());
  }
  QtMessageHandler previous_;
};

void Settle() {
  // Enough turns for every scheduled dispatch; the loop must then be idle.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

using Lines = std::vector<std::string>;

TEST(BrowserEventPump, HostsSharingAConnectionShareOneWatchAndGetOnlyTheirEvents) {
  QtWarnings::all().clear();
  QtWarnings warnings;
  SharedPipe pipe;
  SharedHost a(pipe, 'a');
  SharedHost b(pipe, 'b');
  auto pumpA = std::make_unique<ui::BrowserEventPump>(a);
  ui::BrowserEventPump pumpB(b);

  pipe.Write("abba");
  Settle();
  EXPECT_EQ(pipe.reads, 1) << "one read per readiness, whatever the number of hosts";
  std::sort(pipe.dispatched.begin(), pipe.dispatched.end());
  EXPECT_EQ(pipe.dispatched, (Lines{"a got a", "a got a", "b got b", "b got b"}));
  EXPECT_FALSE(pumpA->busy());
  EXPECT_FALSE(pumpB.busy());

  // The pump that did the reading goes; the other goes on watching.
  pumpA.reset();
  pipe.dispatched.clear();
  pipe.Write("b");
  Settle();
  EXPECT_EQ(pipe.dispatched, Lines{"b got b"});
  EXPECT_EQ(pipe.reads, 2);
  EXPECT_EQ(QtWarnings::all(), Lines{});
}

}  // namespace
