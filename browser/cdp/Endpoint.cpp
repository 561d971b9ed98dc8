#include "browser/cdp/Endpoint.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <nlohmann/json.hpp>

#include "browser/cdp/WebSocketTransport.h"

namespace browser::cdp {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t kVersionBodyLimit = 64 * 1024;
constexpr std::size_t kShownBodyBytes = 200;

struct Parts {
  std::string_view scheme;     // lower case not guaranteed
  std::string_view authority;  // without user info
  bool hadUserInfo = false;
  std::string_view path;
  bool hadQuery = false;  // a query or a fragment
  std::string_view query;
};

std::optional<Parts> Split(std::string_view url) {
  Parts parts;
  const auto schemeEnd = url.find("://");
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
  return parts;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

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

std::string RedactEndpoint(std::string_view url) {
  const auto parts = Split(url);
  if (!parts) {
    // Not a URL at all; still no query, and nothing that looks like a login.
    const auto query = url.find_first_of("?#");
    std::string_view shown = url.substr(0, query);
    if (const auto at = shown.rfind('@'); at != std::string_view::npos) {
      shown = shown.substr(at + 1);
    }
    std::string text(shown);
    if (query != std::string_view::npos) text += "?<redacted>";
    return text;
  }
  std::string text = std::string(parts->scheme) + "://" + std::string(parts->authority);
  text += parts->path;
  if (parts->hadQuery) text += "?<redacted>";
  return text;
}

ParsedEndpoint ParseEndpoint(std::string_view url) {
  ParsedEndpoint parsed;
  const std::string shown = RedactEndpoint(url);
  auto fail = [&](const std::string& why) {
    parsed.error = "the browser endpoint " + shown + " " + why;
    return parsed;
  };
  const auto parts = Split(url);
  if (!parts) return fail("is not an address: give ws://host:port/path or http://host:port");
  const std::string scheme = Lower(parts->scheme);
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

Discovered DiscoverWebSocketUrl(const Endpoint& endpoint, std::chrono::milliseconds timeout) {
  Discovered found;
  const std::string shown = "http://" + endpoint.HostHeader();
  net::io_context ioc;
  tcp::resolver resolver(ioc);
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buffer;
  http::request<http::empty_body> request{http::verb::get, "/json/version", 11};
  request.set(http::field::host, endpoint.HostHeader());
  request.set(http::field::user_agent, "harvester");
  http::response_parser<http::string_body> parser;
  parser.body_limit(kVersionBodyLimit);

  beast::error_code result = net::error::timed_out;
  std::string step = "looking up " + endpoint.host;
  resolver.async_resolve(
      endpoint.host, endpoint.port,
      [&](beast::error_code ec, const tcp::resolver::results_type& addresses) {
        if (ec) {
          result = ec;
          return;
        }
        step = "connecting";
        stream.expires_after(timeout);
        stream.async_connect(addresses, [&](beast::error_code ec, const tcp::endpoint&) {
          if (ec) {
            result = ec;
            return;
          }
          step = "asking for /json/version";
          http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
            if (ec) {
              result = ec;
              return;
            }
            http::async_read(stream, buffer, parser,
                             [&](beast::error_code ec, std::size_t) { result = ec; });
          });
        });
      });
  ioc.run_for(timeout);
  if (result) {
    found.error = "cannot reach the browser endpoint " + shown + ": " + step + " failed (" +
                  result.message() + ")";
    return found;
  }
  const auto& response = parser.get();
  const std::string notDevTools = "the browser endpoint " + shown + " is no DevTools port: ";
  if (response.result() != http::status::ok) {
    found.error = notDevTools + "/json/version answered " + std::to_string(response.result_int());
    // Chromium says why, for instance that it wants to be named by an IP
    // address rather than a host name.
    std::string why = response.body().substr(0, kShownBodyBytes);
    for (char& c : why)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    while (!why.empty() && why.back() == ' ') why.pop_back();
    if (!why.empty()) found.error += " (" + why + ")";
    return found;
  }
  const auto json = nlohmann::json::parse(response.body(), nullptr, false);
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
  std::string wsUrl(url);
  if (parsed.endpoint->kind == Endpoint::Kind::Http) {
    Discovered found = DiscoverWebSocketUrl(*parsed.endpoint, timeout);
    if (found.webSocketUrl.empty()) {
      connection.error = std::move(found.error);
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
    return connection;
  }
  connection.transport = std::move(opened.transport);
  return connection;
}

}  // namespace browser::cdp
