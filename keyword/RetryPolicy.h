// Which failed pages an unattended run tries again, and how long it waits
// first. A site that answers one page with 503, drops one connection or
// keeps one page loading is having a moment; a batch left alone overnight
// should not lose the keyword to it.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace run {

inline constexpr int kDefaultRetries = 2;
inline constexpr std::chrono::seconds kLongestWait{60};

// An HTTP status worth another try: 5xx, 408 (request time-out), 429 (too
// many requests).
bool RetryableStatus(int status);
// A network error worth another try: the connection refused, reset, closed or
// timed out, an empty or cut-off answer, the network gone for a moment.
// Not: an address that cannot be valid, a blocked request.
bool RetryableNetworkError(const std::string& errorText);

// The wait before try `attempt` (1 for the first retry): 1 s, 2 s, 4 s ...,
// or what the site asked for with Retry-After; never more than a minute.
std::chrono::seconds RetryWait(int attempt, std::optional<std::chrono::seconds> retryAfter);

// A Retry-After header's value: seconds ("120") or an HTTP date, the latter
// counted from `now`. Nothing for a value that is neither.
std::optional<std::chrono::seconds> ParseRetryAfter(const std::string& value, std::time_t now);

}  // namespace run
