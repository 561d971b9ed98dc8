#include "browser/cdp/Endpoint.h"

#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "browser/cdp/HttpExchange.h"
#include "browser/cdp/WebSocketTransport.h"
#include "util/Text.h"

namespace browser::cdp {

namespace {

constexpr std::size_t kVersionBodyLimit = 64 * 1024;

struct Parts {
  std::string_view scheme;     // lower case not guaranteed
  std::string_view authority;  // without user info
  bool hadUserInfo = false;
  std::string_view path;
  bool hadQuery = false;  // a query or a fragment
  std::string_view query;
  // An "@" in the path or query: either really there, or the end of a user
  // info that holds an unencoded "/", "?" or "#", which makes the host that
  // this split finds a piece of that user info.
  bool atAfterAuthority = false;
};

// Where the scheme's "://" starts, when the text starts with a scheme (a
// letter, then letters, digits, "+", "-" or "."); npos otherwise.
std::size_t SchemeEnd(std::string_view url) {
  const auto end = url.find("://");
  if (end == std::string_view::npos || end == 0) return std::string_view::npos;
  for (std::size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    const bool allowed =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!allowed) return std::string_view::npos;
  }
  return end;
}

// Splits as a URL reads: the authority ends at the first "/", "?" or "#".
std::optional<Parts> Split(std::string_view url) {
  Parts parts;
  const auto schemeEnd = SchemeEnd(url);
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  parts.scheme = url.substr(0, schemeEnd);
  std::string_view rest = url.substr(schemeEnd + 3);
  const auto queryStart = rest.find_first_of("?#");
  if (queryStart != std::string_view::npos) {
    parts.hadQuery = true;
    parts.query = rest.substr(queryStart);
    rest = rest.substr(0, queryStart);
  }
  const auto pathStart = rest.find('/');
  parts.authority = rest.substr(0, pathStart);
  if (pathStart != std::string_view::npos) parts.path = rest.substr(pathStart);
  if (const auto at = parts.authority.rfind('@'); at != std::string_view::npos) {
    parts.hadUserInfo = true;
    parts.authority = parts.authority.substr(at + 1);
  }
  parts.atAfterAuthority = parts.path.find('@') != std::string_view::npos ||
                           parts.query.find('@') != std::string_view::npos;
  return parts;
}

// For an address whose "@" comes after its host, the likely reason.
constexpr std::string_view kUserInfoHint =
    "; a \"/\", \"?\", \"#\" or \"@\" in a user name or password must be written %2F, %3F, "
    "%23 or %40";

// Splits "host:port", "[v6]:port" or a bare host; the port is empty when
// none is given. False for what is neither.
bool SplitAuthority(std::string_view authority, std::string& host, std::string& port) {
  std::string_view portText;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return false;
      portText = after.substr(1);
      if (portText.empty()) return false;
    }
  } else {
    const auto colon = authority.find(':');
    host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return false;
    }
  }
  port = std::string(portText);
  return true;
}

bool ValidPort(const std::string& port) {
  int value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

}  // namespace

std::string Endpoint::HostHeader() const {
  const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return name + ":" + port;
}

bool FitsRequestLine(std::string_view target) {
  for (const char c : target) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string RedactEndpoint(std::string_view url) {
  std::string text;
  std::string_view rest = url;
  if (const auto schemeEnd = SchemeEnd(url); schemeEnd != std::string_view::npos) {
    text = std::string(url.substr(0, schemeEnd + 3));
    rest = url.substr(schemeEnd + 3);
  }
  // Everything up to the last "@" counts as user info, and goes before any
  // other cut: a password may hold "/", "?" or "#" unencoded, and a cut at
  // one of those first would show the rest of it.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    // With a "?" or "#" before that "@", what follows may as well be the
    // tail of a query, so none of it is shown.
    if (rest.substr(0, at).find_first_of("?#") != std::string_view::npos) {
      return text + "<redacted>";
    }
    rest = rest.substr(at + 1);
  }
  const auto query = rest.find_first_of("?#");
  text += rest.substr(0, query);
  if (query != std::string_view::npos) text += "?<redacted>";
  return text;
}

ParsedEndpoint ParseEndpoint(std::string_view url) {
  ParsedEndpoint parsed;
  const std::string shown = RedactEndpoint(url);
  const auto parts = Split(url);
  parsed.inDoubt = parts && parts->atAfterAuthority;
  auto fail = [&](const std::string& why) {
    parsed.error = "the browser endpoint " + shown + " " + why;
    if (parsed.inDoubt) parsed.error += kUserInfoHint;
    return parsed;
  };
  if (!parts) return fail("is not an address: give ws://host:port/path or http://host:port");
  const std::string scheme = text::LowerAsciiBytes(parts->scheme);
  Endpoint endpoint;
  if (scheme == "ws") {
    endpoint.kind = Endpoint::Kind::WebSocket;
  } else if (scheme == "http") {
    endpoint.kind = Endpoint::Kind::Http;
  } else if (scheme == "wss" || scheme == "https") {
    return fail("needs TLS, which is not supported: reach it through a tunnel as ws:// or http://");
  } else {
    return fail("has the scheme \"" + scheme + "\": only ws:// and http:// are supported");
  }
  if (!SplitAuthority(parts->authority, endpoint.host, endpoint.port)) {
    return fail("has no valid host and port");
  }
  if (endpoint.host.empty()) return fail("names no host");
  if (endpoint.port.empty()) endpoint.port = "80";
  if (!ValidPort(endpoint.port)) return fail("has no valid port (1-65535)");
  if (endpoint.kind == Endpoint::Kind::Http && !parts->path.empty() && parts->path != "/") {
    return fail("has a path: give the DevTools port as http://host:port, or its ws:// address");
  }
  endpoint.target = parts->path.empty() ? "/" : std::string(parts->path);
  endpoint.target += parts->query.starts_with('?') ? parts->query.substr(0, parts->query.find('#'))
                                                   : std::string_view();
  parsed.endpoint = std::move(endpoint);
  return parsed;
}

Discovered DiscoverWebSocketUrl(const Endpoint& endpoint, std::chrono::milliseconds timeout,
                                const std::string& shown) {
  Discovered found;
  const std::string named = shown.empty() ? "http://" + endpoint.HostHeader() : shown;
  HttpRequest request;
  request.target = "/json/version";
  request.asking = "asking for /json/version";
  request.bodyLimit = kVersionBodyLimit;
  const HttpAnswer answer = Exchange(endpoint, request, timeout);
  if (answer.status == 0) {
    found.error = "cannot reach the browser endpoint " + named + ": " + answer.failure;
    return found;
  }
  const std::string notDevTools = "the browser endpoint " + named + " is no DevTools port: ";
  if (answer.status != 200) {
    found.error = notDevTools + "/json/version answered " + std::to_string(answer.status);
    // Chromium says why, for instance that it wants to be named by an IP
    // address rather than a host name.
    const std::string why = ShownBody(answer.body);
    if (!why.empty()) found.error += " (" + why + ")";
    return found;
  }
  const auto json = nlohmann::json::parse(answer.body, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("webSocketDebuggerUrl") ||
      !json["webSocketDebuggerUrl"].is_string()) {
    found.error = notDevTools + "/json/version names no webSocketDebuggerUrl";
    return found;
  }
  found.webSocketUrl = json["webSocketDebuggerUrl"].get<std::string>();
  return found;
}

RemoteConnection ConnectEndpoint(std::string_view url, std::chrono::milliseconds timeout) {
  RemoteConnection connection;
  ParsedEndpoint parsed = ParseEndpoint(url);
  if (!parsed.endpoint) {
    connection.error = std::move(parsed.error);
    return connection;
  }
  // A failure to reach the address given says how to write a password that
  // may have made its host another one; the browser's own address is not the
  // operator's to write.
  const std::string hint = parsed.inDoubt ? std::string(kUserInfoHint) : std::string();
  const bool givenWebSocket = parsed.endpoint->kind == Endpoint::Kind::WebSocket;
  std::string wsUrl(url);
  if (!givenWebSocket) {
    Discovered found = DiscoverWebSocketUrl(*parsed.endpoint, timeout, RedactEndpoint(url));
    if (found.webSocketUrl.empty()) {
      connection.error = std::move(found.error) + hint;
      return connection;
    }
    wsUrl = std::move(found.webSocketUrl);
    parsed = ParseEndpoint(wsUrl);
    if (!parsed.endpoint || parsed.endpoint->kind != Endpoint::Kind::WebSocket) {
      connection.error = "the DevTools port " + RedactEndpoint(url) +
                         " names a WebSocket address that cannot be used: " +
                         (parsed.error.empty() ? RedactEndpoint(wsUrl) : parsed.error);
      return connection;
    }
  }
  connection.address = RedactEndpoint(wsUrl);
  auto opened = WebSocketTransport::Open(*parsed.endpoint, connection.address, timeout);
  if (!opened.transport) {
    connection.error = std::move(opened.error);
    if (givenWebSocket) connection.error += hint;
    return connection;
  }
  connection.transport = std::move(opened.transport);
  return connection;
}

}  // namespace browser::cdp
