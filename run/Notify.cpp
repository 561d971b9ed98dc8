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

// One reading of an address after its "http://" (and without its fragment).
struct Reading {
  std::optional<std::string_view> userInfo;
  std::string_view authority;             // host[:port]
  std::optional<cdp::Endpoint> hostPort;  // none: not a valid host and port
  std::string_view target;                // the path and the query
};

// The reading whose user info ends at the "@" at `at` (npos: the last "@"
// of the authority, if any): the authority runs from there to the next "/"
// or "?".
Reading ReadAt(std::string_view rest, std::size_t at) {
  Reading reading;
  if (at == std::string_view::npos) {
    at = rest.substr(0, rest.find_first_of("/?")).rfind('@');
  }
  std::string_view authority = rest;
  if (at != std::string_view::npos) {
    reading.userInfo = rest.substr(0, at);
    authority = rest.substr(at + 1);
  }
  const auto end = authority.find_first_of("/?");
  if (end != std::string_view::npos) {
    reading.target = authority.substr(end);
    authority = authority.substr(0, end);
  }
  reading.authority = authority;
  cdp::ParsedEndpoint hostPort = cdp::ParseEndpoint("http://" + std::string(authority));
  if (hostPort.endpoint) reading.hostPort = std::move(hostPort.endpoint);
  return reading;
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
  const std::string scheme = text::LowerAsciiBytes(url.substr(0, schemeEnd));
  if (scheme == "https") {
    return fail("needs TLS, which is not supported: reach it as http:// through a relay or tunnel");
  }
  if (scheme != "http") return fail("has the scheme \"" + scheme + "\": a web hook is http://");
  std::string_view rest = url.substr(schemeEnd + 3);
  rest = rest.substr(0, rest.find('#'));  // a fragment is never sent
  // As RFC 3986 reads it, the authority ends at the first "/" or "?", and
  // its user info at its last "@".
  const Reading strict = ReadAt(rest, std::string_view::npos);
  // An "@" in the path may instead end a user info that holds an unencoded
  // "/", as operators paste them ("http://u:pa/ss@host:port/h"): the host
  // then follows that "@". (After a "?" an "@" is the query's: e-mail
  // addresses are common there.)
  const std::string_view beforeQuery = rest.substr(0, rest.find('?'));
  const auto lastAt = beforeQuery.rfind('@');
  const auto firstSlash = beforeQuery.find('/');
  std::optional<Reading> pasted;
  if (lastAt != std::string_view::npos && firstSlash != std::string_view::npos &&
      firstSlash < lastAt) {
    pasted = ReadAt(rest, lastAt);
  }
  const Reading* chosen = &strict;
  if (pasted && pasted->hostPort) {
    // Both readings name a host: the POST, with the user info as its
    // password, could go to one the operator did not mean.
    if (strict.hostPort) {
      return fail(
          "can be read two ways: an \"@\" after a \"/\" may end a user info or be part of the "
          "path; write \"/\" in a user name or password as %2F, or \"@\" in the path as %40");
    }
    chosen = &*pasted;
  }
  if (!chosen->hostPort) {
    return fail(std::string("has no valid host and port (1-65535)") +
                (pasted || rest.find('@') != std::string_view::npos
                     ? "; a \"/\", \"?\", \"#\" or \"@\" in a user name or password must be "
                       "written %2F, %3F, %23 or %40"
                     : ""));
  }
  if (!cdp::FitsRequestLine(chosen->target)) {
    return fail("has spaces or control characters in its path or query");
  }
  WebHook hook;
  if (chosen->userInfo) {
    hook.authorization = "Basic " + cdp::EncodeBase64(PercentDecoded(*chosen->userInfo));
  }
  hook.server = *chosen->hostPort;
  hook.server.target = chosen->target.empty() || chosen->target.front() == '?'
                           ? "/" + std::string(chosen->target)
                           : std::string(chosen->target);
  // As it was read: RedactEndpoint takes the last "@" for the end of the
  // user info, which an "@" in the path is not. An "@" after a "?" or "#"
  // shows nothing of the address, as RedactEndpoint has it: the host read may
  // then be the head of a password.
  const auto tail = url.find_first_of("?#", schemeEnd + 3);
  if (tail != std::string_view::npos && url.find('@', tail) != std::string_view::npos) {
    hook.shown = shown;
  } else {
    const std::string_view target = chosen->target;
    hook.shown = std::string(url.substr(0, schemeEnd + 3)) + std::string(chosen->authority) +
                 std::string(target.substr(0, target.find('?'))) +
                 (tail != std::string_view::npos ? "?<redacted>" : "");
  }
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
