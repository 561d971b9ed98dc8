#include "browser/cdp/RunLoop.h"

#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/Connection.h"
#include "util/Fd.h"

namespace browser::cdp {

bool RunUntil(Connection& connection, const std::function<bool()>& done,
              std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (connection.DispatchOneEvent()) continue;
    const int fd = connection.readFd();
    if (connection.closed() || fd < 0) return done();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (util::WaitReadable(fd, left)) connection.ReadAvailable();
  }
  return true;
}

bool RunUntil(CdpBrowser& browser, const std::function<bool()>& done,
              std::chrono::milliseconds timeout) {
  return RunUntil(browser.connection(), done, timeout);
}

}  // namespace browser::cdp
