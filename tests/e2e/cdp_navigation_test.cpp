// The browser control's events against a real Chromium: their order on a
// frameset, a form inside a frame, progress, and refused pop-ups.
#include <algorithm>

#include "cdp_e2e_fixture.h"

namespace browser::cdp::testing {
namespace {

using CdpNavigation = CdpE2ETest;

TEST_F(CdpNavigation, FramesetReportsTopFirstChildrenThenTopCompleteLast) {
  const std::string top = NavigateAndWait(site_.Url("/"));
  ASSERT_FALSE(top.empty());
  for (const auto& e : events_) {
    std::cout << (e.kind == Recorded::Navigated ? "NAV " : "DOC ") << e.frameId << " " << e.url
              << " " << e.readyState.value_or(-1) << "\n";
  }
  ASSERT_GE(events_.size(), 6u);
  EXPECT_EQ(events_.front().kind, Recorded::Navigated);
  EXPECT_EQ(events_.front().frameId, top);
  EXPECT_EQ(events_.back().kind, Recorded::Completed);
  EXPECT_EQ(events_.back().frameId, top);
  EXPECT_EQ(events_.back().url, site_.Url("/"));
  EXPECT_EQ(events_.back().readyState, kReadyStateComplete);
}

}  // namespace
}  // namespace browser::cdp::testing
