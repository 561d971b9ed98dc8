// One plain-HTTP request and its answer, on a connection of its own, for the
// services a run talks to besides DevTools: a DevTools port's /json/version,
// a WebDriver server that hands out browsers, the web hook told at the end.
//
// The whole exchange (name look-up, connection, request, answer) is bounded
// by one time limit, so that a server that accepts and then says nothing
// fails as surely as one that refuses.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "browser/cdp/Endpoint.h"

namespace browser::cdp {

struct HttpRequest {
  std::string method = "GET";  // GET, POST or DELETE
  std::string target = "/";    // path and query, as the request line wants it
  std::string body;            // JSON; none is sent when empty and the method is not POST
  // Sent as the Authorization header when not empty ("Basic ...").
  std::string authorization;
  // How the request is named in a failure, e.g. "asking for /json/version".
  std::string asking;
  std::size_t bodyLimit = 64 * 1024;  // a longer answer fails the exchange
};

struct HttpAnswer {
  // The status of the answer; 0 when none came, and then `failure` says why.
  int status = 0;
  std::string body;
  // "<step> failed (<reason>)", the step being the look-up of the host, the
  // connection, or `asking`. The host is not named on its own: the caller
  // names the address where it can be told, and where it cannot, the host may
  // be a piece of a password.
  std::string failure;
  bool timedOut = false;   // the time limit, not the other side, ended it
  bool cancelled = false;  // ExchangeCancel ended it
};

// Ends an exchange under way from another thread, before its time limit: a
// request the caller no longer wants answered (a session a Grid still queues
// when the run is over) has its connection closed, which tells the server.
// Once cancelled it stays so: an exchange that starts afterwards fails at once.
class ExchangeCancel {
 public:
  // From any thread.
  void Cancel();
  [[nodiscard]] bool cancelled() const;

  // For Exchange: `stop` ends the exchange under way; false when already
  // cancelled. Ended with Unwatch, before what `stop` reaches goes.
  bool Watch(std::function<void()> stop);
  void Unwatch();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> stop_;  // guarded
};

HttpAnswer Exchange(const Endpoint& server, const HttpRequest& request,
                    std::chrono::milliseconds timeout, ExchangeCancel* cancel = nullptr);

// The start of a body for a message: at most `limit` bytes, control
// characters as spaces, trailing spaces cut.
std::string ShownBody(std::string_view body, std::size_t limit = 200);

}  // namespace browser::cdp
