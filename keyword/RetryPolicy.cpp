/*
 * Decides from an HTTP status or a network error's text whether a failed page merits another try,
 * and how long to wait first. ParseRetryAfter turns a header's text into the duration that
 * RetryWait takes in place of its own doubling wait.
 */
#include "keyword/RetryPolicy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace run {

bool RetryableStatus(int status) {
  return (status >= 500 && status <= 599) || status == 408 || status == 429;
}

bool RetryableNetworkError(const std::string& errorText) {
  static constexpr std::array<std::string_view, 16> kTransient = {
      "net::ERR_CONNECTION_REFUSED",
      "net::ERR_CONNECTION_RESET",
      "net::ERR_CONNECTION_CLOSED",
      "net::ERR_CONNECTION_ABORTED",
      "net::ERR_CONNECTION_FAILED",
      "net::ERR_CONNECTION_TIMED_OUT",
      "net::ERR_TIMED_OUT",
      "net::ERR_EMPTY_RESPONSE",
      "net::ERR_INCOMPLETE_CHUNKED_ENCODING",
      "net::ERR_CONTENT_LENGTH_MISMATCH",
      "net::ERR_NETWORK_CHANGED",
      "net::ERR_INTERNET_DISCONNECTED",
      "net::ERR_ADDRESS_UNREACHABLE",
      "net::ERR_NAME_NOT_RESOLVED",
      "net::ERR_SOCKET_NOT_CONNECTED",
      "net::ERR_HTTP2_PROTOCOL_ERROR",
  };
  // The whole text must match, so an error with anything added around the code is not retried.
  return std::find(kTransient.begin(), kTransient.end(), errorText) != kTransient.end();
}

std::chrono::seconds RetryWait(int attempt, std::optional<std::chrono::seconds> retryAfter) {
  if (retryAfter) return std::clamp(*retryAfter, std::chrono::seconds(0), kLongestWait);
  // Attempt 1 waits 1 s and attempt 4 waits 8 s; from attempt 7 the shift stays at 6, and its 64 s
  // are cut to 60. The lower bound keeps the shift from being negative.
  const int doublings = std::clamp(attempt - 1, 0, 6);
  return std::min(std::chrono::seconds(1 << doublings), kLongestWait);
}

std::optional<std::chrono::seconds> ParseRetryAfter(const std::string& value, std::time_t now) {
  std::string_view text(value);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Nine digits fit a long of any size, so strtol below cannot overflow.
    if (text.size() > 9) return kLongestWait * 1000;  // absurd, but a wait: it gets capped
    return std::chrono::seconds(std::strtol(std::string(text).c_str(), nullptr, 10));
  }
  // IMF-fixdate, the form servers send: "Wed, 21 Oct 2015 07:28:00 GMT".
  std::tm when{};
  const std::string date(text);
  const char* end = ::strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &when);
  if (!end || *end != '\0') return std::nullopt;
  const std::time_t at = ::timegm(&when);
  // A date already past gives a wait of 0, not a negative one.
  return std::chrono::seconds(std::max<std::time_t>(0, at - now));
}

}  // namespace run
