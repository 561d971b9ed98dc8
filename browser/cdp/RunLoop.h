// A plain poll loop for the browser's events, for tests and simple callers.
// The window's loop does the same with a socket notifier and posted events.
#pragma once

#include <chrono>
#include <functional>

namespace browser {
class BrowserEvents;
}

namespace browser::cdp {

class CdpBrowser;
class Connection;

// Reads the browser's pipe and dispatches queued events one at a time until
// `done` holds (checked before each event), the time is up or the connection
// is gone and its queue drained. Returns done().
bool RunUntil(Connection& connection, const std::function<bool()>& done,
              std::chrono::milliseconds timeout);
// The same for one page: only its own events are dispatched; those of other
// pages that share its connection wait in their queues.
bool RunUntil(CdpBrowser& browser, const std::function<bool()>& done,
              std::chrono::milliseconds timeout);
bool RunUntil(BrowserEvents& events, const std::function<bool()>& done,
              std::chrono::milliseconds timeout);

}  // namespace browser::cdp
