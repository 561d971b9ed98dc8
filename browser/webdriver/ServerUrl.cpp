/*
 * Turns a server address into an endpoint plus base path, or into one message for the operator.
 * The checks run from scheme to path to host and port, and the first that fails decides the
 * message. A separate test judges from a host's text alone, without a name look-up, whether it is
 * loopback; session creation relies on it for its sandbox default and for rejecting DevTools
 * addresses out of reach.
 */
#include "browser/webdriver/ServerUrl.h"

#include <boost/asio/ip/address.hpp>

#include "util/Text.h"

namespace browser::webdriver {

ParsedServerUrl ParseServerUrl(std::string_view url) {
  ParsedServerUrl parsed;
  const std::string shown = cdp::RedactEndpoint(url);
  // Server stays unset on this path, which is how callers recognise a failure.
  auto fail = [&](const std::string& why) {
    parsed.error = "the WebDriver server " + shown + " " + why;
    return parsed;
  };
  // An address without a scheme, such as "grid:4444", stops here, as does "://grid".
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) {
    return fail("is not an address: give it as http://host:port");
  }
  const std::string scheme = text::LowerAsciiBytes(url.substr(0, schemeEnd));
  if (scheme == "https") {
    return fail("needs TLS, which is not supported: reach it through a tunnel as http://");
  }
  if (scheme != "http") {
    return fail("has the scheme \"" + scheme + "\": a WebDriver server is reached as http://");
  }
  const std::string_view rest = url.substr(schemeEnd + 3);
  // Credentials are not sent over plain HTTP, and a token in the query would
  // be lost on the paths the protocol adds: refused, so that the server's
  // refusal is not the first sign.
  if (rest.find('@') != std::string_view::npos) {
    return fail(
        "carries a user name or password, which are not sent over plain HTTP: reach a server "
        "that wants them through a tunnel or a proxy that adds them");
  }
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return fail("has a query: give the server as http://host:port, with its base path if any");
  }
  const auto pathStart = rest.find('/');
  const std::string_view authority = rest.substr(0, pathStart);
  // "grid:4444/wd/hub/" gives "/wd/hub", and a lone "/" gives "", so appending "/session" never
  // doubles the slash.
  std::string_view path =
      pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (!cdp::FitsRequestLine(path)) return fail("has spaces or control characters in its path");
  // The host and port read as any other address's; only the message is ours.
  const cdp::ParsedEndpoint hostPort = cdp::ParseEndpoint("http://" + std::string(authority));
  if (!hostPort.endpoint) return fail("has no valid host and port (1-65535)");
  ServerUrl server;
  server.endpoint = *hostPort.endpoint;
  server.basePath = std::string(path);
  // Only the authority was parsed above, so the base path has to be put in here.
  server.endpoint.target = server.basePath.empty() ? "/" : server.basePath;
  server.shown = shown;
  parsed.server = std::move(server);
  return parsed;
}

bool IsLoopbackHost(std::string_view host) {
  const std::string name = text::LowerAsciiBytes(host);
  if (name == "localhost" || name == "localhost." || name.ends_with(".localhost") ||
      name.ends_with(".localhost.")) {
    return true;
  }
  // With an error code, a host that is no literal address yields false instead of throwing.
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(name, ec);
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .is_loopback();
  }
  return address.is_loopback();
}

}  // namespace browser::webdriver
