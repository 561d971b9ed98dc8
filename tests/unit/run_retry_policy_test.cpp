// Which failed pages are tried again and how long the run waits first.
#include <gtest/gtest.h>

#include "keyword/RetryPolicy.h"

namespace {

using namespace std::chrono_literals;

// Retryable statuses are 500 to 599 plus 408 and 429. 499 and 600 sit just outside that range and
// 599 just inside, so a shifted bound fails here. Network errors are judged by name; an empty one
// or an HTTP status text is not retried.
TEST(RetryPolicy, TriesAgainWhatASiteHasForAMomentOnly) {
  for (int status : {500, 502, 503, 504, 599, 408, 429}) {
    EXPECT_TRUE(run::RetryableStatus(status)) << status;
  }
  for (int status : {400, 401, 403, 404, 410, 499, 600, 200}) {
    EXPECT_FALSE(run::RetryableStatus(status)) << status;
  }
  for (const char* error : {"net::ERR_CONNECTION_REFUSED", "net::ERR_CONNECTION_RESET",
                            "net::ERR_EMPTY_RESPONSE", "net::ERR_CONTENT_LENGTH_MISMATCH",
                            "net::ERR_INCOMPLETE_CHUNKED_ENCODING", "net::ERR_TIMED_OUT"}) {
    EXPECT_TRUE(run::RetryableNetworkError(error)) << error;
  }
  for (const char* error : {"net::ERR_BLOCKED_BY_CLIENT", "net::ERR_INVALID_URL",
                            "net::ERR_UNSAFE_PORT", "net::ERR_ABORTED", "", "HTTP 503"}) {
    EXPECT_FALSE(run::RetryableNetworkError(error)) << error;
  }
}

// Without a Retry-After the wait doubles from 1 s, so attempt 6 gives 32 s and attempt 7, which
// would be 64 s, is cut to 60 s. A given Retry-After replaces the doubling even when shorter:
// attempt 3 with 0 s waits 0 s, not 4 s.
TEST(RetryPolicy, WaitsLongerEachTimeOrAsTheSiteAsksButNeverOverAMinute) {
  const struct {
    int attempt;
    std::optional<std::chrono::seconds> retryAfter;
    std::chrono::seconds wait;
  } cases[] = {
      {1, std::nullopt, 1s},
      {2, std::nullopt, 2s},
      {3, std::nullopt, 4s},
      {6, std::nullopt, 32s},
      {7, std::nullopt, 60s},
      {30, std::nullopt, 60s},
      {1, 5s, 5s},
      {3, 0s, 0s},
      {1, 3600s, 60s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run::RetryWait(c.attempt, c.retryAfter), c.wait)
        << "attempt " << c.attempt << ", Retry-After "
        << (c.retryAfter ? std::to_string(c.retryAfter->count()) : "none");
  }
}

// The clock is passed in, so 07:28:30 against 07:28:00 is 30 s on every run. A past date gives
// zero, but an unreadable value gives nullopt, with which RetryWait falls back on doubling.
TEST(RetryPolicy, ReadsRetryAfterAsSecondsOrADate) {
  // 21 Oct 2015 07:28:00 UTC
  const std::time_t now = 1445412480;
  const struct {
    const char* value;
    std::optional<std::chrono::seconds> wait;
  } cases[] = {
      {"120", 120s},
      {" 3 ", 3s},
      {"0", 0s},
      {"Wed, 21 Oct 2015 07:28:30 GMT", 30s},
      {"Wed, 21 Oct 2015 07:27:00 GMT", 0s},  // already past
      {"soon", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:30 PST", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run::ParseRetryAfter(c.value, now), c.wait) << '"' << c.value << '"';
  }
}

}  // namespace
