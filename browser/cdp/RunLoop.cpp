/*
 * Drives an event source until a condition holds, the source is gone or the time is up. The
 * RunUntil overloads only adapt their source to the shared Run, which hands over queued events
 * first and waits on the descriptor once the queue is empty.
 */
#include "browser/cdp/RunLoop.h"

#include "browser/BrowserHost.h"
#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/Connection.h"
#include "util/Fd.h"

namespace browser::cdp {
namespace {

// `dispatch` hands over one queued event (false when none is queued); `fd`
// is the descriptor to wait on, -1 once the connection is gone.
bool Run(const std::function<bool()>& dispatch, const std::function<int()>& fd,
         const std::function<void()>& read, const std::function<bool()>& done,
         std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  // Tested before anything else, so a condition that already holds gives true even with a timeout
  // of zero.
  while (!done()) {
    // One event per pass: the condition is tested after each, and events behind the one that met
    // it stay queued.
    if (dispatch()) continue;
    const int readFd = fd();
    if (readFd < 0) return done();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Whole milliseconds, rounded down: with 0.4 ms left the wait is over.
    if (left.count() <= 0) return false;
    if (util::WaitReadable(readFd, left)) read();
  }
  return true;
}

}  // namespace

bool RunUntil(Connection& connection, const std::function<bool()>& done,
              std::chrono::milliseconds timeout) {
  return Run([&] { return connection.DispatchOneEvent(); },
             [&] { return connection.closed() ? -1 : connection.readFd(); },
             [&] { connection.ReadAvailable(); }, done, timeout);
}

bool RunUntil(CdpBrowser& browser, const std::function<bool()>& done,
              std::chrono::milliseconds timeout) {
  return Run([&] { return browser.DispatchOneEvent(); }, [&] { return browser.EventFd(); },
             [&] { browser.ReadEvents(); }, done, timeout);
}

bool RunUntil(BrowserEvents& events, const std::function<bool()>& done,
              std::chrono::milliseconds timeout) {
  return Run([&] { return events.DispatchOneEvent(); }, [&] { return events.ReadFd(); },
             [&] { events.ReadAvailable(); }, done, timeout);
}

}  // namespace browser::cdp
