// The page session's calls on a scripted transport: how long a call may wait
// for a page that does not answer, with and without a page that is due.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "browser/cdp/PageChannel.h"
#include "cdp_fake_transport.h"

namespace browser::cdp {
namespace {

using std::chrono::milliseconds;
using testing::FakeTransport;

constexpr milliseconds kCallTimeout{15000};

struct WaitCase {
  const char* name;
  std::optional<int> deadlineMs;  // from the call; none: no page is due
  std::optional<int> ownTimeoutMs;
  bool answered;  // the page answers at once
  // Expected: how long the call waited for a page that did not answer; or
  // that it got its answer.
  int waitedMs = 0;
  // The deadline is taken back before the call: the page came.
  bool takenBack = false;
  friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
};

class PageChannelWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(PageChannelWaitTest, ACallWaitsNoLongerThanThePageIsDue) {
  const WaitCase& c = GetParam();
  auto transport = std::make_unique<FakeTransport>();
  FakeTransport& fake = *transport;
  Connection connection(std::move(transport), fake.clock());
  PageChannel page(connection, "S1", fake.clock());
  page.SetCallTimeout(kCallTimeout);
  fake.onSend = [&](const Json& command) {
    if (c.answered) fake.Deliver(FakeTransport::Reply(command["id"], {{"ready", true}}));
  };
  std::optional<CdpError> failure;
  page.SetFailureObserver([&](const CdpError& e) { failure = e; });
  const FakeTransport::TimePoint start = fake.now();
  if (c.deadlineMs) page.SetDeadline(start + milliseconds(*c.deadlineMs));
  if (c.takenBack) page.SetDeadline(std::nullopt);
  std::optional<milliseconds> own;
  if (c.ownTimeoutMs) own = milliseconds(*c.ownTimeoutMs);

  const CallResult r = page.Call("Runtime.evaluate", {{"expression", "1"}}, own);
  // Asked in any case: the page may still answer in time.
  ASSERT_EQ(fake.sent().size(), 1u);
  EXPECT_EQ(fake.sent()[0].value("sessionId", ""), "S1");
  if (c.answered) {
    ASSERT_TRUE(r.ok()) << r.error().Describe();
    EXPECT_EQ(r.result()["ready"], true);
    EXPECT_FALSE(failure);
    return;
  }
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CdpErrorKind::Timeout);
  EXPECT_EQ(fake.now() - start, milliseconds(c.waitedMs));
  EXPECT_NE(r.error().message.find("no reply within " + std::to_string(c.waitedMs) + " ms"),
            std::string::npos)
      << r.error().message;
  // The browser is told, and decides whether it is a failure of its own.
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, CdpErrorKind::Timeout);
}

INSTANTIATE_TEST_SUITE_P(
    Page, PageChannelWaitTest,
    ::testing::Values(
        WaitCase{"NoPageDueWaitsTheCallTimeOut", std::nullopt, std::nullopt, false, 15000},
        WaitCase{"APageDueEndsTheWaitAtItsDeadline", 3000, std::nullopt, false, 3000},
        WaitCase{"ADeadlineBeyondTheCallTimeOutChangesNothing", 60000, std::nullopt, false, 15000},
        WaitCase{"AShorterTimeOutOfTheCallsOwnStays", 3000, 500, false, 500},
        WaitCase{"APagePastItsDeadlineIsNotWaitedFor", -200, std::nullopt, false, 0},
        WaitCase{"APageThatAnswersBeforeItsDeadlineIsHeard", 3000, std::nullopt, true},
        WaitCase{"APageThatCameIsNotDueAnyMore", 3000, std::nullopt, false, 15000, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace browser::cdp
