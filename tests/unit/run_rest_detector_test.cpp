// When a run rests, on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <vector>

#include "run/RestDetector.h"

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

TEST(RestDetector, ResetForgetsTheQuietTimeSoFar) {
  run::RestDetector rest(400ms);
  EXPECT_FALSE(rest.Observe(true, kStart));
  rest.Reset();
  EXPECT_FALSE(rest.Observe(true, kStart + 400ms));
  EXPECT_TRUE(rest.Observe(true, kStart + 800ms));
}

}  // namespace
