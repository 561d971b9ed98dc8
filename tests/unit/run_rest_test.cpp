// When a run rests and when a page has loaded for too long, on a clock the
// test moves by hand.
#include <gtest/gtest.h>

#include <vector>

#include "run/PageTimeout.h"
#include "run/RestDetector.h"

namespace {

using namespace std::chrono_literals;
using run::PageTimeout;
using run::RestDetector;
using Verdict = run::PageTimeout::Verdict;

const run::RestDetector::TimePoint kStart{};

struct RestLook {
  int atMs;
  bool quiet;
  bool atRest;  // what the detector says after this look
};

struct RestCase {
  const char* name;
  std::vector<RestLook> looks;
};

class RestDetectorTest : public ::testing::TestWithParam<RestCase> {};

TEST_P(RestDetectorTest, RestsOnlyAfterQuietLooksForTheSettleTime) {
  run::RestDetector rest(400ms);
  for (const RestLook& look : GetParam().looks) {
    EXPECT_EQ(rest.Observe(look.quiet, kStart + std::chrono::milliseconds(look.atMs)), look.atRest)
        << "look at " << look.atMs << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rest, RestDetectorTest,
    ::testing::Values(
        RestCase{"QuietForTheSettleTime",
                 {{0, true, false}, {100, true, false}, {399, true, false}, {400, true, true}}},
        // A click's navigation starts a moment after the click: one busy
        // look starts the wait over.
        RestCase{"BusyLookStartsOver",
                 {{0, true, false},
                  {300, false, false},
                  {400, true, false},
                  {700, true, false},
                  {800, true, true}}},
        RestCase{"NeverQuiet", {{0, false, false}, {1000, false, false}, {5000, false, false}}},
        // One quiet look after a long busy time is not rest yet.
        RestCase{"LongGapIsNoQuietTime", {{0, false, false}, {10000, true, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestDetector, ResetForgetsTheQuietTimeSoFar) {
  run::RestDetector rest(400ms);
  EXPECT_FALSE(rest.Observe(true, kStart));
  rest.Reset();
  EXPECT_FALSE(rest.Observe(true, kStart + 400ms));
  EXPECT_TRUE(rest.Observe(true, kStart + 800ms));
}

struct TimeoutLook {
  int atMs;
  bool loading;
  bool eventsPending;
  Verdict verdict;
  bool documentCompletedBefore = false;
};

struct TimeoutCase {
  const char* name;
  std::vector<TimeoutLook> looks;
};

class PageTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(PageTimeoutTest, ProbesOnceThenBlamesTheSiteWhenTheEventsAreHandled) {
  run::PageTimeout timeout(1000ms, 3);
  for (const TimeoutLook& look : GetParam().looks) {
    if (look.documentCompletedBefore) timeout.DocumentCompleted();
    EXPECT_EQ(timeout.Observe(look.loading, look.eventsPending,
                              kStart + std::chrono::milliseconds(look.atMs)),
              look.verdict)
        << "look at " << look.atMs << " ms";
  }
}

constexpr Verdict W = Verdict::kWaiting, P = Verdict::kProbe, T = Verdict::kTimedOut;

INSTANTIATE_TEST_SUITE_P(
    Timeout, PageTimeoutTest,
    ::testing::Values(TimeoutCase{"HungPage",
                                  {{0, true, false, W},
                                   {999, true, false, W},
                                   {1000, true, false, P},
                                   {1100, true, false, T}}},
                      // The browser's own verdict (it died) may still be queued: the site
                      // is blamed only once the queue is empty, or after the looks run out.
                      TimeoutCase{"WaitsForQueuedEventsAfterTheProbe",
                                  {{0, true, false, W},
                                   {1000, true, true, P},
                                   {1100, true, true, W},
                                   {1200, true, true, W},
                                   {1300, true, true, T}}},
                      TimeoutCase{"QueueDrainsAfterTheProbe",
                                  {{0, true, false, W},
                                   {1000, true, false, P},
                                   {1100, true, true, W},
                                   {1200, true, false, T}}},
                      TimeoutCase{"IdleBetweenPagesStartsOver",
                                  {{0, true, false, W},
                                   {900, false, false, W},
                                   {1000, true, false, W},
                                   {1999, true, false, W},
                                   {2000, true, false, P}}},
                      // Pages that follow each other without an idle look in between are
                      // each given the whole limit.
                      TimeoutCase{"EachCompletedDocumentStartsOver",
                                  {{0, true, false, W},
                                   {900, true, false, W},
                                   {1000, true, false, W, true},
                                   {1900, true, false, W},
                                   {2000, true, false, P}}},
                      TimeoutCase{"NotLoadingNeverTimesOut",
                                  {{0, false, false, W}, {60000, false, false, W}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
