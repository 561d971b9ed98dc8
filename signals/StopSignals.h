// How SIGINT, SIGTERM and SIGHUP end the program: the first one in order, a
// second one at once.
//
// The signals are blocked in every thread and taken by a thread of their
// own, so that no other thread is ever interrupted by one. The first is
// recorded and makes wakeFd() readable: the event loop, and the harvest
// between two rows, see it and end the run as it would end anyway (the row
// in hand finished, the summary printed, the browser closed, its profile
// removed), which may take until a call to the browser in progress returns.
// A second one does not wait for that: the signal thread kills every browser
// of the process, removes their profiles, asks the WebDriver servers to
// delete the sessions still open (waiting a moment for their answers) and
// exits with 128 + the signal.
//
// A stop signal that the program was started with ignored (nohup, a shell's
// background job) stays ignored. SIGPIPE is ignored: a reader that closes
// our output early ends nothing; the write fails and the run goes on.
#pragma once

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

#include "util/Fd.h"

namespace run {

class StopSignals {
 public:
  // Blocks the signals in the calling thread, which every thread started
  // after inherits: construct it before any other thread exists. Throws
  // std::runtime_error when the system refuses.
  StopSignals();
  // Ends the signal thread and gives the calling thread its signal mask and
  // SIGPIPE its disposition back.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first signal received; 0 while none has come.
  [[nodiscard]] int signal() const { return first_.load(); }
  // 128 + the first signal, the exit code of a run it ended; 0 without one.
  [[nodiscard]] int exitCode() const { return signal() ? 128 + signal() : 0; }
  // Readable from the first signal on, for an event loop to watch.
  [[nodiscard]] int wakeFd() const { return wakeRead_.get(); }

  // "SIGINT", "SIGTERM", "SIGHUP", else "signal N".
  static std::string Name(int signal);

 private:
  void Wait(std::stop_token stop);
  [[noreturn]] static void EndAtOnce(int signal);

  sigset_t previousMask_{};
  struct sigaction previousPipe_ {};
  util::Fd signals_;
  util::Fd wakeRead_, wakeWrite_;
  util::Fd quit_;
  std::atomic<int> first_{0};
  std::jthread waiter_;
};

}  // namespace run
