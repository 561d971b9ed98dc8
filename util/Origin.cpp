#include "util/Origin.h"

#include <algorithm>

#include "util/Text.h"

namespace web {

namespace {

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<Origin> OriginOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  Origin origin;
  origin.scheme = text::LowerAsciiBytes(url.substr(0, colon));
  if (origin.scheme == "http") {
    origin.port = 80;
  } else if (origin.scheme == "https") {
    origin.port = 443;
  } else {
    return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  // Browsers end the authority at a backslash too in these two schemes.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // A user name and password in the address are no part of the origin.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  // "host:" with nothing after the colon is the default port, as browsers read it.
  if (!port.empty()) {
    if (port.size() > 5 || !AllDigits(port)) return std::nullopt;
    origin.port = std::stoi(std::string(port));
    if (origin.port > 65535) return std::nullopt;
  }
  origin.host = text::LowerAsciiBytes(host);
  return origin;
}

std::string ToString(const Origin& origin) {
  return origin.scheme + "://" + origin.host + ":" + std::to_string(origin.port);
}

bool SameOrigin(std::string_view url, std::string_view siteUrl) {
  const std::optional<Origin> a = OriginOf(url);
  const std::optional<Origin> b = OriginOf(siteUrl);
  return a && b && *a == *b;
}

std::string DescribeOrigin(std::string_view url) {
  if (const std::optional<Origin> origin = OriginOf(url)) return ToString(*origin);
  // Only the scheme: the rest of an address without an origin (a "data:"
  // one) may be anything at all, and it is not needed to see that it is no
  // site's.
  const std::size_t colon = url.find(':');
  const std::string_view scheme = url.substr(0, colon);
  const bool plain = colon != std::string_view::npos && !scheme.empty() && scheme.size() <= 16 &&
                     std::all_of(scheme.begin(), scheme.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
                     });
  if (!plain) return "an address without a scheme";
  return "an address of scheme \"" + text::LowerAsciiBytes(scheme) + "\"";
}

}  // namespace web
