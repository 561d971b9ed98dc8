// What the pages of one browser share: the connection to it, the router that
// keeps their events apart, and, for a browser of ours, its process.
//
// Each page holds the link; the last one to let go ends it. For a browser of
// ours that is when the browser is closed (Browser.close, then a kill after
// a grace) and its profile removed, so that pages in contexts of their own
// can come and go while the others go on.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "browser/cdp/Connection.h"
#include "browser/cdp/Launcher.h"
#include "browser/cdp/SessionRouter.h"

namespace browser::cdp {

class BrowserLink {
 public:
  static constexpr std::chrono::milliseconds kCloseGrace{2000};

  // `process` is null for a browser that runs elsewhere; `address` then names
  // it (redacted) in messages.
  BrowserLink(std::unique_ptr<BrowserProcess> process, std::unique_ptr<Transport> transport,
              std::string address = {});
  ~BrowserLink();
  BrowserLink(const BrowserLink&) = delete;
  BrowserLink& operator=(const BrowserLink&) = delete;

  [[nodiscard]] Connection& connection() { return *connection_; }
  [[nodiscard]] const Connection& connection() const { return *connection_; }
  [[nodiscard]] SessionRouter& router() { return *router_; }
  // Null for a remote browser.
  [[nodiscard]] BrowserProcess* process() const { return process_.get(); }
  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  std::unique_ptr<BrowserProcess> process_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<SessionRouter> router_;
  std::string address_;
};

}  // namespace browser::cdp
