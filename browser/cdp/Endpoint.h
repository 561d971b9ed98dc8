// Where a browser that runs elsewhere takes DevTools commands: a WebSocket
// address (ws://host:port/path), or the HTTP address of its DevTools port
// (http://host:port), whose /json/version names the WebSocket address.
//
// Hosted browser services put access tokens into the user info or the query
// of these addresses, so no message ever shows either: every text about an
// endpoint goes through RedactEndpoint.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser/cdp/Transport.h"

namespace browser::cdp {

struct Endpoint {
  enum class Kind { WebSocket, Http };
  Kind kind = Kind::WebSocket;
  std::string host;    // an IPv6 address without its brackets
  std::string port;    // digits, 1-65535
  std::string target;  // path and query, at least "/"
  // host[:port] as the Host header wants it.
  [[nodiscard]] std::string HostHeader() const;
};

// The address without user info, query or fragment, for messages:
// "ws://host:9222/devtools/browser/id?<redacted>". Everything up to the last
// "@" counts as user info, so a password holding "/", "?", "#" or "@" never
// shows; when a "?" or "#" comes before that "@", nothing after the scheme
// shows ("ws://<redacted>"), as the rest may be a query's.
std::string RedactEndpoint(std::string_view url);

// Whether a request target (path and query) goes into a request line as it
// is: nothing in it may end the line or split it.
bool FitsRequestLine(std::string_view target);

struct ParsedEndpoint {
  std::optional<Endpoint> endpoint;
  std::string error;  // names the (redacted) address when endpoint is empty
  // An "@" after the host, which may mean that the host is a piece of a user
  // info with an unencoded "/", "?" or "#": a failure says how to write one.
  bool inDoubt = false;
};
ParsedEndpoint ParseEndpoint(std::string_view url);

struct RemoteConnection {
  std::unique_ptr<Transport> transport;
  std::string address;  // the WebSocket address it reached, redacted
  std::string error;    // for the operator when transport is null
};

constexpr std::chrono::milliseconds kConnectTimeout{5000};

// Asks an HTTP DevTools port for its browser's WebSocket address. Messages
// name it as `shown` (RedactEndpoint of the address given), or as
// http://host:port when that is empty; never by its host alone, which may be
// a piece of a password when the address was in doubt.
struct Discovered {
  std::string webSocketUrl;
  std::string error;
};
Discovered DiscoverWebSocketUrl(const Endpoint& http, std::chrono::milliseconds timeout,
                                const std::string& shown = {});

// Parses `url`, discovers the WebSocket address behind an HTTP one and
// connects, each step bounded by `timeout`, so that a wrong address fails at
// once with a message that names it.
RemoteConnection ConnectEndpoint(std::string_view url,
                                 std::chrono::milliseconds timeout = kConnectTimeout);

}  // namespace browser::cdp
