// A Chromium lent by a W3C WebDriver server (a Selenium Grid, or a
// ChromeDriver) for as long as this object lives: created with
// `POST /session`, driven over the DevTools address the answer gives (see
// CdpBrowser::Connect), deleted with `DELETE /session/{id}` at its end, also
// after a failure.
//
// Where the DevTools address comes from:
//   - a Grid answers `se:cdp`, a ws:// address that the Grid itself relays to
//     the node's browser: the only one reachable from outside the Grid;
//   - a ChromeDriver answers `goog:chromeOptions.debuggerAddress`, the
//     host:port of its browser's DevTools port on the driver's machine (used
//     as http://host:port).
// Both come in a Grid's answer; `se:cdp` wins.
//
// Every session is listed in OpenSessions (the process's own unless told
// otherwise) from the moment the server has answered with its id, so that a
// second stop signal can delete it too.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "browser/cdp/HttpExchange.h"
#include "browser/webdriver/OpenSessions.h"
#include "browser/webdriver/ServerUrl.h"

namespace browser::webdriver {

struct SessionOptions {
  // The browser shows no window: a Grid node watched over VNC may want one.
  bool headless = true;
  // Chromium refuses to start as root inside its sandbox. Unset: lifted only
  // when this process runs as root and the server is on this machine, where
  // it most likely runs as the same user; a node elsewhere is its owner's to
  // set up.
  std::optional<bool> noSandbox;
  // Where the session is listed while open; null: OpenSessions::Process().
  OpenSessions* registry = nullptr;
  // Gives the request up before its answer comes: the connection is closed,
  // and a Grid drops a request of its queue whose client has gone.
  cdp::ExchangeCancel* cancel = nullptr;
};

class WebDriverSession {
 public:
  // A Grid may queue a new session until a node is free.
  static constexpr std::chrono::milliseconds kCreateTimeout{60000};
  static constexpr std::chrono::milliseconds kEndTimeout{10000};

  struct Created {
    std::unique_ptr<WebDriverSession> session;
    std::string error;  // for the operator, when session is null
  };
  // Asks `serverUrl` for a Chrome session, waiting up to `timeout` for the
  // answer. A session the server creates but that is of no use (no DevTools
  // address in its answer, or the run stopping meanwhile) is deleted before
  // this returns. A request given up (`timeout`, or options.cancel) has its
  // connection closed: a Grid then drops it from its queue (seen on Selenium
  // Grid 4.48); a server that creates the session anyway ends it on its own
  // session time-out.
  static Created Create(std::string_view serverUrl,
                        std::chrono::milliseconds timeout = kCreateTimeout,
                        const SessionOptions& options = {});

  // End(), its outcome dropped.
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  // Deletes the session on its server, waiting up to `timeout` for the
  // answer; only the first call does. Empty when the server answered that
  // it has ended the session, or that it knows none by that id; otherwise
  // what went wrong, for the operator. Never throws.
  std::string End(std::chrono::milliseconds timeout = kEndTimeout) noexcept;

  [[nodiscard]] const std::string& id() const { return id_; }
  // For CdpBrowser::Connect: ws://… or http://host:port. It is the server's
  // to say and may carry what it put there: show devToolsShown() instead.
  [[nodiscard]] const std::string& devToolsUrl() const { return devToolsUrl_; }
  [[nodiscard]] std::string devToolsShown() const;
  // The server, redacted, for messages.
  [[nodiscard]] const std::string& server() const { return server_.shown; }
  // What the server said of the session (browserVersion, goog:processID, …).
  [[nodiscard]] const nlohmann::json& capabilities() const { return capabilities_; }
  [[nodiscard]] bool ended() const { return ended_; }

 private:
  WebDriverSession(ServerUrl server, std::string id, OpenSessions& registry);

  ServerUrl server_;
  std::string id_;
  std::string deleteTarget_;
  std::string devToolsUrl_;
  nlohmann::json capabilities_;
  OpenSessions& registry_;
  std::optional<OpenSessions::Ticket> ticket_;
  bool ended_ = false;
};

}  // namespace browser::webdriver
