// When a page has loaded for too long, on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include "keyword/PageTimeout.h"

namespace {

using namespace std::chrono_literals;
using Verdict = run::PageTimeout::Verdict;

const run::PageTimeout::TimePoint kStart{};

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

// The moment calls into the page may wait until: the first look that finds
// it loading plus the limit, gone once the page came or nothing loads.
struct DeadlineStep {
  int atMs;  // a look then; -1: a document completed
  bool loading = true;
  std::optional<int> deadlineMs{};  // after the step
};

struct DeadlineCase {
  const char* name;
  std::vector<DeadlineStep> steps;
  friend void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }
};

class PageDeadlineTest : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(PageDeadlineTest, IsTheFirstLoadingLookPlusTheLimitUntilThePageComes) {
  run::PageTimeout timeout(1000ms, 3);
  EXPECT_EQ(timeout.deadline(), std::nullopt);
  for (const DeadlineStep& step : GetParam().steps) {
    if (step.atMs < 0) {
      timeout.DocumentCompleted();
    } else {
      timeout.Observe(step.loading, false, kStart + std::chrono::milliseconds(step.atMs));
    }
    const std::optional<run::PageTimeout::TimePoint> expected =
        step.deadlineMs ? std::optional(kStart + std::chrono::milliseconds(*step.deadlineMs))
                        : std::nullopt;
    EXPECT_EQ(timeout.deadline(), expected) << "after the step at " << step.atMs << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Timeout, PageDeadlineTest,
    ::testing::Values(
        DeadlineCase{
            "HeldThroughTheProbeAndBeyond",
            {{100, true, 1100}, {900, true, 1100}, {1100, true, 1100}, {1200, true, 1100}}},
        DeadlineCase{"GoneWhenNothingLoads", {{100, true, 1100}, {300, false}, {400, true, 1400}}},
        DeadlineCase{"GoneWhenTheDocumentCompletes",
                     {{100, true, 1100}, {-1, true}, {700, true, 1700}}},
        DeadlineCase{"NoneWhileNothingLoads", {{100, false}, {5000, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
