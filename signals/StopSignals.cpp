#include "signals/StopSignals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "browser/cdp/LiveBrowsers.h"
#include "browser/webdriver/OpenSessions.h"
#include "util/WholeWrites.h"

namespace run {
namespace {

using util::Fd;

// How long a second signal waits for the killed browsers to be gone before
// it removes their profiles; they die at once unless the system is stuck.
constexpr std::chrono::milliseconds kBrowserDeathWait{2000};
// How long it waits for WebDriver servers to answer the deletion of the
// sessions still open; one that does not is left to end them on its own
// session time-out.
constexpr std::chrono::milliseconds kSessionDeleteWait{2000};

// The stop signals this process was not told to ignore. One ignored at our
// start stays so: `nohup` ignores SIGHUP so that closing the terminal ends
// nothing, and a shell ignores SIGINT in what it starts in the background.
// (A blocked signal is kept for signalfd even when it is ignored.)
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (::sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&set, s);
  }
  return set;
}

// One write, so that the line is not split by the main thread's output;
// a closed or full stderr only loses it.
void Say(const std::string& line) {
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

[[noreturn]] void Refuse(const char* what) {
  throw std::runtime_error(std::string("cannot take over the stop signals (") + what +
                           "): " + std::strerror(errno));
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  if (const int e = ::pthread_sigmask(SIG_BLOCK, &set, &previousMask_); e != 0) {
    errno = e;
    Refuse("signal mask");
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previousPipe_);
  signals_ = Fd(::signalfd(-1, &set, SFD_CLOEXEC));
  quit_ = Fd(::eventfd(0, EFD_CLOEXEC));
  util::Pipe wake = util::MakePipe();
  if (!signals_ || !quit_ || !wake.read) {
    const int e = errno;
    ::sigaction(SIGPIPE, &previousPipe_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    errno = e;
    Refuse("signalfd");
  }
  wakeRead_ = std::move(wake.read);
  wakeWrite_ = std::move(wake.write);
  waiter_ = std::jthread([this](std::stop_token stop) { Wait(stop); });
}

StopSignals::~StopSignals() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(quit_.get(), &one, sizeof one);
  if (waiter_.joinable()) waiter_.join();
  ::sigaction(SIGPIPE, &previousPipe_, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

std::string StopSignals::Name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

void StopSignals::Wait(std::stop_token stop) {
  pollfd watched[2] = {{signals_.get(), POLLIN, 0}, {quit_.get(), POLLIN, 0}};
  while (!stop.stop_requested()) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;  // nothing was taken: look again
      return;
    }
    if (watched[1].revents != 0) return;
    if ((watched[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo info{};
    if (::read(signals_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int signal = static_cast<int>(info.ssi_signo);
    int none = 0;
    if (!first_.compare_exchange_strong(none, signal)) EndAtOnce(signal);
    Say("harvester: " + Name(signal) +
        ": stopping in order after the row in hand; a second signal stops at once\n");
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_.get(), &byte, 1);
  }
}

void StopSignals::EndAtOnce(int signal) {
  // Never unlocked: the row being written is finished, and no other starts.
  util::WholeWriteLock().lock();
  browser::cdp::LiveBrowsers::Process().EndAllNow(kBrowserDeathWait);
  browser::webdriver::OpenSessions::Process().EndAllNow(kSessionDeleteWait);
  Say("harvester: " + Name(signal) +
      " again: stopped at once; the browser was killed and its profile removed\n");
  ::_exit(128 + signal);
}

}  // namespace run
