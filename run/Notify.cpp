#include "run/Notify.h"

#include <cctype>

#include "browser/cdp/Base64.h"
#include "browser/cdp/HttpExchange.h"
#include "util/Text.h"

namespace run {
namespace {

namespace cdp = browser::cdp;

// The answer of a hook is not read, but one that says a lot must not turn a
// POST that was taken into a failure.
constexpr std::size_t kAnswerLimit = 1 << 20;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%40" as "@": a user info is written percent-encoded.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// A target goes into the request line as it is: nothing in it may end the
// line or split it.
bool PlainTarget(std::string_view target) {
  for (const char c : target) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

}  // namespace

ParsedWebHook ParseWebHook(std::string_view url) {
  ParsedWebHook parsed;
  const std::string shown = cdp::RedactEndpoint(url);
  auto fail = [&](const std::string& why) {
    parsed.error = "the web hook " + shown + " (--notify) " + why;
    return parsed;
  };
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) {
    return fail("is not an address: give it as http://host:port/path");
  }
  const std::string scheme = text::AsciiLower(url.substr(0, schemeEnd));
  if (scheme == "https") {
    return fail("needs TLS, which is not supported: reach it as http:// through a relay or tunnel");
  }
  if (scheme != "http") return fail("has the scheme \"" + scheme + "\": a web hook is http://");
  std::string_view rest = url.substr(schemeEnd + 3);
  rest = rest.substr(0, rest.find('#'));  // a fragment is never sent
  const auto authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  const std::string_view target =
      authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  WebHook hook;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    hook.authorization = "Basic " + cdp::EncodeBase64(PercentDecoded(authority.substr(0, at)));
    authority = authority.substr(at + 1);
  }
  const cdp::ParsedEndpoint hostPort = cdp::ParseEndpoint("http://" + std::string(authority));
  if (!hostPort.endpoint) return fail("has no valid host and port (1-65535)");
  if (!PlainTarget(target)) return fail("has spaces or control characters in its path or query");
  hook.server = *hostPort.endpoint;
  hook.server.target =
      target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
  hook.shown = shown;
  parsed.hook = std::move(hook);
  return parsed;
}

std::string Notify(const WebHook& hook, const std::string& json,
                   std::chrono::milliseconds timeout) {
  cdp::HttpRequest request;
  request.method = "POST";
  request.target = hook.server.target;
  request.body = json;
  request.authorization = hook.authorization;
  request.asking = "posting the summary";
  request.bodyLimit = kAnswerLimit;
  const cdp::HttpAnswer answer = cdp::Exchange(hook.server, request, timeout);
  const std::string failed = "the summary could not be sent to the web hook " + hook.shown + ": ";
  const std::string unchanged = "; the run's exit status is not changed by it";
  if (answer.status == 0) return failed + answer.failure + unchanged;
  if (answer.status < 200 || answer.status > 299) {
    return failed + "it answered HTTP " + std::to_string(answer.status) + unchanged;
  }
  return "the summary was sent to the web hook " + hook.shown + " (HTTP " +
         std::to_string(answer.status) + ")";
}

}  // namespace run
