// When a run rests, on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <vector>

#include "keyword/RestDetector.h"

namespace {

using namespace std::chrono_literals;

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

// A search whose last page had no next-page cell: told before the look at
// `overAtMs`.
using Pending = run::RestDetector::Pending;
constexpr Pending kQuiet = Pending::kNothing;
constexpr Pending kEvents = Pending::kBrowserEvents;
constexpr Pending kWork = Pending::kWork;

struct OverLook {
  int atMs;
  Pending pending;
  bool atRest;
};

struct SearchOverCase {
  const char* name;
  int overAtMs;
  std::vector<OverLook> looks;
};

class SearchOverTest : public ::testing::TestWithParam<SearchOverCase> {};

TEST_P(SearchOverTest, RestsAtTheFirstQuietLookAfterTheSearchIsOver) {
  run::RestDetector rest(400ms);
  for (const OverLook& look : GetParam().looks) {
    if (look.atMs == GetParam().overAtMs) rest.SearchOver();
    EXPECT_EQ(rest.Observe(look.pending, kStart + std::chrono::milliseconds(look.atMs)),
              look.atRest)
        << "look at " << look.atMs << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rest, SearchOverTest,
    ::testing::Values(
        SearchOverCase{"OneQuietLookIsRest", 0, {{0, kQuiet, true}}},
        SearchOverCase{
            "PartOfTheSettleTimeIsEnough", 200, {{0, kQuiet, false}, {200, kQuiet, true}}},
        // Events the harvest's calls read meanwhile: once handled, nothing
        // else being pending, the search is over.
        SearchOverCase{"BrowserEventsAloneAreWaitedFor",
                       0,
                       {{0, kEvents, false}, {1, kEvents, false}, {2, kQuiet, true}}},
        // Work may carry the search on (a tick that harvests again, a page
        // that loads): the quiet wait applies again.
        SearchOverCase{"PendingWorkForgetsIt",
                       0,
                       {{0, kWork, false},
                        {100, kQuiet, false},
                        {300, kQuiet, false},
                        {499, kQuiet, false},
                        {500, kQuiet, true}}},
        SearchOverCase{"WorkAfterEventsForgetsIt",
                       0,
                       {{0, kEvents, false}, {1, kWork, false}, {2, kQuiet, false}}},
        SearchOverCase{"NeverQuietNeverRests", 0, {{0, kWork, false}, {5000, kEvents, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the search over, browser events pending are no rest either.
TEST(RestDetector, BrowserEventsStartTheSettleTimeOver) {
  run::RestDetector rest(400ms);
  EXPECT_FALSE(rest.Observe(kQuiet, kStart));
  EXPECT_FALSE(rest.Observe(kEvents, kStart + 300ms));
  EXPECT_FALSE(rest.Observe(kQuiet, kStart + 400ms));
  EXPECT_TRUE(rest.Observe(kQuiet, kStart + 800ms));
}

TEST(RestDetector, ResetForgetsThatTheSearchWasOver) {
  run::RestDetector rest(400ms);
  rest.SearchOver();
  rest.Reset();
  EXPECT_FALSE(rest.Observe(true, kStart));
  EXPECT_TRUE(rest.Observe(true, kStart + 400ms));
}

TEST(RestDetector, ResetForgetsTheQuietTimeSoFar) {
  run::RestDetector rest(400ms);
  EXPECT_FALSE(rest.Observe(true, kStart));
  rest.Reset();
  EXPECT_FALSE(rest.Observe(true, kStart + 400ms));
  EXPECT_TRUE(rest.Observe(true, kStart + 800ms));
}

}  // namespace
