// The address of a WebDriver server: a Selenium Grid (http://grid:4444), a
// ChromeDriver (http://127.0.0.1:9515), or either under a base path
// (http://grid:4444/wd/hub), to which the protocol's own paths are added.
//
// Only plain HTTP, and nothing that would have to be sent along as a secret:
// an address with user info or a query is refused rather than half used, and
// every message shows it through RedactEndpoint.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "browser/cdp/Endpoint.h"

namespace browser::webdriver {

struct ServerUrl {
  cdp::Endpoint endpoint;  // host and port; its target is the base path
  std::string basePath;    // "" or "/wd/hub": no "/" at its end
  std::string shown;       // the address for messages
  // The request target for a path of the protocol, e.g. "/session".
  [[nodiscard]] std::string Target(std::string_view path) const {
    return basePath + std::string(path);
  }
};

struct ParsedServerUrl {
  std::optional<ServerUrl> server;
  std::string error;  // names the (redacted) address when server is empty
};
ParsedServerUrl ParseServerUrl(std::string_view url);

// Whether `host` (as an Endpoint holds it) names this machine by one of the
// loopback names or addresses.
bool IsLoopbackHost(std::string_view host);

}  // namespace browser::webdriver
