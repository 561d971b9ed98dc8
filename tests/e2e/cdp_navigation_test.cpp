// The browser control's events against a real Chromium: their order on a
// frameset, a form submitted inside a frame, progress (pop-ups: see
// cdp_popups_test.cpp).
#include <algorithm>
#include <set>
#include <stdexcept>

#include "cdp_e2e_fixture.h"

namespace browser::cdp::testing {
namespace {

using CdpNavigation = CdpE2ETest;

// Index of the first event of this kind for the frame, or -1 if there is none. Comparing two
// indexes gives the order in which the events came.
int IndexOf(const std::vector<Recorded>& events, Recorded::Kind kind, const std::string& id) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == kind && events[i].frameId == id) return static_cast<int>(i);
  }
  return -1;
}

TEST_F(CdpNavigation, FramesetReportsTopFirstThenEachChildThenTopCompleteLast) {
  const std::string top = NavigateAndWait(site_.Url("/"));
  ASSERT_FALSE(top.empty());
  // NavigateAndWait returns as soon as the top completion is recorded, so without this pause the
  // check that it comes last would prove little.
  Run([] { return false; }, 200ms);  // anything that would come after

  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front().kind, Recorded::Navigated);
  EXPECT_EQ(events_.front().frameId, top);
  EXPECT_EQ(events_.front().url, site_.Url("/"));

  // The set is ordered by frame id, not by arrival, so the loop below checks the order within each
  // child and none between the two.
  std::set<std::string> children;
  for (const auto& e : events_) {
    if (e.frameId != top) children.insert(e.frameId);
  }
  ASSERT_EQ(children.size(), 2u) << "head and main";
  for (const auto& child : children) {
    const int navigated = IndexOf(events_, Recorded::Navigated, child);
    const int completed = IndexOf(events_, Recorded::Completed, child);
    // Without this check a missing navigation, at -1, would let any completion pass the next
    // comparison.
    ASSERT_GE(navigated, 0);
    ASSERT_GT(completed, navigated) << "a frame completes after it navigated";
  }
  EXPECT_NE(FrameShowing("/head.html"), "");
  EXPECT_NE(FrameShowing("/form.html"), "");

  const auto topCompletions = std::count_if(events_.begin(), events_.end(), [&](const auto& e) {
    return e.kind == Recorded::Completed && e.frameId == top;
  });
  // Exactly one top completion, which is also the last event, means both children completed before
  // it.
  EXPECT_EQ(topCompletions, 1);
  EXPECT_EQ(events_.back().kind, Recorded::Completed);
  EXPECT_EQ(events_.back().frameId, top);
  EXPECT_EQ(events_.back().url, site_.Url("/"));
  EXPECT_EQ(events_.back().readyState, kReadyStateComplete);
}

TEST_F(CdpNavigation, FormSubmittedInsideMainReportsThatFrameOnly) {
  const std::string top = NavigateAndWait(site_.Url("/"));
  // The frame id is looked up in events_, so it must be taken before the list is cleared below.
  const std::string main = FrameShowing("/form.html");
  ASSERT_FALSE(main.empty());
  auto document = MainDocument();
  ASSERT_TRUE(document);
  auto all = document->get_all();
  ASSERT_TRUE(all);
  auto inputs = all->tags("INPUT");
  auto qry = inputs->item(0)->QueryInput();
  ASSERT_TRUE(qry);
  ASSERT_EQ(qry->get_name(), "qry");
  ASSERT_TRUE(qry->put_value("hello"));

  // From here on the list holds only what the form's submission causes.
  events_.clear();
  auto script = document->get_Script();
  ASSERT_TRUE(script);
  const auto submit = script->GetIDsOfNames("submitIt");
  ASSERT_TRUE(submit);
  ASSERT_TRUE(script->Invoke(*submit));
  ASSERT_TRUE(Run([&] { return CompletionOf(main) >= 0; }));
  Run([] { return false; }, 200ms);

  // A browser sends the fields in document order: the typed qry, the empty hidden passwd, then rc
  // with its first option, 10.
  const std::string address = site_.Url("/result.html?qry=hello&passwd=&rc=10");
  // Two events in total, both for main, so the top frame reported nothing for the submission.
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].kind, Recorded::Navigated);
  EXPECT_EQ(events_[0].frameId, main);
  EXPECT_EQ(events_[0].url, address);
  EXPECT_EQ(events_[1].kind, Recorded::Completed);
  EXPECT_EQ(events_[1].frameId, main);
  EXPECT_EQ(events_[1].url, address);
  EXPECT_EQ(browser_->ReadyState(), kReadyStateComplete);
  // The site's log rebuilds the query from parameters sorted by name, so passwd precedes qry here.
  // Requested matches a prefix, which lets rc be left out.
  EXPECT_TRUE(site_.Requested("/result.html?passwd=&qry=hello"));
  EXPECT_NE(main, top);
}

TEST_F(CdpNavigation, ProgressCountsTheRequestsOfTheTopNavigation) {
  NavigateAndWait(site_.Url("/"));
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front(), std::make_pair(0, 1)) << "the top document's request first";
  for (const auto& [position, maximum] : progress_) {
    EXPECT_LE(position, maximum);
  }
  EXPECT_EQ(progress_.back().first, progress_.back().second);
  // A lower bound, because form.html also refers to an image whose request may raise the count.
  EXPECT_GE(progress_.back().second, 3) << "the frameset and its two frames";

  // A new top-level navigation starts counting afresh.
  NavigateAndWait(site_.Url("/result.html"));
  // NavigateAndWait empties progress_ first, so the front entry belongs to this navigation. The
  // page is a single request, so progress runs from (0, 1) to (1, 1).
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front(), std::make_pair(0, 1));
  EXPECT_EQ(progress_.back(), std::make_pair(1, 1));
}

TEST_F(CdpNavigation, HandlerExceptionIsReportedAndTheNextEventsStillCome) {
  std::vector<std::string> problems;
  browser_->SetErrorSink([&](const std::string& p) { problems.push_back(p); });
  // Keeps the recording handler installed by the fixture, since NavigateAndWait finds the top
  // frame from the events it stores.
  auto record = browser_->OnNavigateComplete2;
  browser_->OnNavigateComplete2 = [&](const std::string& id, const std::string& url) {
    // Recording comes before the throw. The other way round, the navigation would never be stored
    // and NavigateAndWait would run to its time limit.
    record(id, url);
    throw std::runtime_error("handler bug");
  };
  const std::string top = NavigateAndWait(site_.Url("/"));
  EXPECT_FALSE(top.empty()) << "the completion still arrived";
  // The handler throws once per navigated frame: the top, head and main.
  ASSERT_EQ(problems.size(), 3u) << "the top and its two frames";
  EXPECT_NE(problems[0].find("OnNavigateComplete2"), std::string::npos) << problems[0];
  EXPECT_NE(problems[0].find("handler bug"), std::string::npos) << problems[0];
  EXPECT_TRUE(failures_.empty());
}

}  // namespace
}  // namespace browser::cdp::testing
