// Page-load tracking on the test double.
#include <gtest/gtest.h>

#include "fakes/DeskTest.h"

namespace {

using fakes::FakeDesk;

const std::string kRoot = "http://site.test/";
const std::string kSearch = kRoot + "zorvik/search.jsp";

class TrackerTest : public fakes::DeskTest {
 protected:
  void SetUp() override {
    DeskTest::SetUp();
    top->AddFrame("top");
  }

  // One navigation of the top frame with its frame "main", as the browser reports it.
  void LoadFrameset(const std::string& url) {
    desk.browser.OnNavigateComplete2("top", url);
    desk.browser.OnNavigateComplete2("frame-main", kRoot + "main.jsp");
    desk.browser.OnDocumentComplete("frame-main", kRoot + "main.jsp");
    desk.browser.OnDocumentComplete("top", url);
  }

  bool PaneHasCompletionLine(int step) const {
    const std::string line =
        "\n\r==============>[Page Loading Completed!!!] nStep:[" + std::to_string(step) + "]";
    for (const auto& l : desk.pane.lines)
      if (l == line) return true;
    return false;
  }
};

struct StepCase {
  int step;
  std::vector<unsigned> posted;
};

TEST_F(TrackerTest, PostsTheMessageThatTheStepCallsFor) {
  const StepCase cases[] = {
      {0, {}},
      {STEP_MAIN, {WM_STEP_LOGIN}},
      {STEP_LOGIN, {WM_STEP_KEYWORD}},
      {STEP_SRH, {WM_STEP_RESULT}},
      {STEP_SAVE, {}},
      {STEP_NEXT, {WM_STEP_RESULT}},
      {STEP_STOP, {}},
  };
  for (const auto& c : cases) {
    desk.loop.queue.clear();
    desk.pane.lines.clear();
    nStep = c.step;
    LoadFrameset(kRoot);
    EXPECT_EQ(std::vector<unsigned>(desk.loop.queue.begin(), desk.loop.queue.end()), c.posted)
        << "step " << c.step;
    EXPECT_TRUE(PaneHasCompletionLine(c.step))
        << "the line is written whatever the step, step " << c.step;
    EXPECT_EQ(desk.pane.lines.size(), 1u);
    EXPECT_FALSE(pTopDisp.has_value());
    EXPECT_NE(desk.form->pTopDoc, nullptr);
    EXPECT_NE(desk.form->pMainDoc, nullptr);
  }
}

TEST_F(TrackerTest, MainDocIsTheDocumentOfTheFrameNamedMain) {
  main->Input("qry");
  LoadFrameset(kRoot);
  auto all = desk.form->pMainDoc->get_all();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->get_length(), 1);
}

TEST_F(TrackerTest, IgnoresCompletionWhileNotReady) {
  nStep = STEP_MAIN;
  desk.browser.OnNavigateComplete2("top", kRoot);
  desk.browser.readyState = browser::kReadyStateInteractive;
  desk.browser.OnDocumentComplete("top", kRoot);
  EXPECT_EQ(desk.browser.documentReads, 0) << "nothing is obtained";
  EXPECT_EQ(pTopDisp, std::optional<std::string>("top"));
  EXPECT_EQ(desk.form->pTopDoc, nullptr);
  EXPECT_TRUE(desk.loop.queue.empty());
  EXPECT_EQ(desk.pane.lines, std::vector<std::string>{"mmURL"});
}

TEST_F(TrackerTest, FirstNavigateCompleteWinsAndOthersAreIgnored) {
  nStep = STEP_SRH;
  desk.browser.OnNavigateComplete2("top", kSearch);
  desk.browser.OnNavigateComplete2("frame-main", kSearch);
  EXPECT_EQ(pTopDisp, std::optional<std::string>("top"));
  desk.browser.OnDocumentComplete("frame-main", kSearch);
  EXPECT_TRUE(desk.loop.queue.empty()) << "a frame's completion is not the one awaited";
  EXPECT_EQ(desk.form->pMainDoc, nullptr);
  desk.browser.OnDocumentComplete("top", kSearch);
  EXPECT_EQ(desk.loop.queue.size(), 1u);
}

TEST_F(TrackerTest, FrameNavigationAloneIsHandledAsThatFramesCompletion) {
  // A form submitted inside "main" reports that frame only.
  nStep = STEP_SRH;
  desk.browser.OnNavigateComplete2("frame-main", kSearch + "?qry=x");
  desk.browser.OnDocumentComplete("frame-main", kSearch + "?qry=x");
  EXPECT_EQ(std::vector<unsigned>(desk.loop.queue.begin(), desk.loop.queue.end()),
            std::vector<unsigned>{WM_STEP_RESULT});
}

struct AddressCase {
  std::string url;
  bool matches;
};

TEST_F(TrackerTest, MatchesHomeExactlyAndSearchPageAnywhere) {
  const AddressCase cases[] = {
      {kRoot, true},
      {kSearch, true},
      {kSearch + "?qry=%B2%C9&start=10", true},
      {"http://proxy.test/?u=" + kSearch, true},
      {kRoot + "index.html", false},
      {kRoot + "?login=failed", false},
      {kRoot + "zorvik/Search.jsp", false},
      {"HTTP://SITE.TEST/", false},
      {"http://site.test", false},
      {"http://other.test/zorvik/search.jsp", false},
  };
  for (const auto& c : cases) {
    desk.loop.queue.clear();
    desk.pane.lines.clear();
    nStep = STEP_SRH;
    desk.browser.OnNavigateComplete2("top", c.url);
    desk.browser.OnDocumentComplete("top", c.url);
    EXPECT_FALSE(pTopDisp.has_value()) << "handled either way: " << c.url;
    EXPECT_NE(desk.form->pMainDoc, nullptr) << c.url;
    EXPECT_EQ(desk.pane.lines.size(), c.matches ? 1u : 0u) << c.url;
    EXPECT_EQ(desk.loop.queue.size(), c.matches ? 1u : 0u) << c.url;
  }
}

struct StopEarlyCase {
  const char* failingCall;
  bool topDocKept;
};

TEST_F(TrackerTest, StopsEarlyAndHandlesTheSameObjectAgainNextTime) {
  const StopEarlyCase cases[] = {
      {"QueryDocument", false}, {"get_frames", true},   {"frames.item", true},
      {"QueryWindow", true},    {"get_document", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failingCall);
    nStep = STEP_MAIN;
    pTopDisp.reset();
    desk.loop.queue.clear();
    desk.pane.lines.clear();
    top->FailNth(c.failingCall, 0);
    desk.browser.OnNavigateComplete2("top", kRoot);
    desk.browser.OnDocumentComplete("top", kRoot);
    EXPECT_EQ(pTopDisp, std::optional<std::string>("top"));
    EXPECT_EQ(desk.form->pMainDoc, nullptr);
    EXPECT_EQ(desk.form->pTopDoc != nullptr, c.topDocKept);
    EXPECT_TRUE(desk.loop.queue.empty());
    EXPECT_TRUE(desk.pane.lines.empty());
    // The next completion of the same object, without a new navigation event.
    desk.browser.OnDocumentComplete("top", kRoot);
    EXPECT_FALSE(pTopDisp.has_value());
    EXPECT_NE(desk.form->pMainDoc, nullptr);
    EXPECT_EQ(desk.loop.queue.size(), 1u);
  }
}

TEST_F(TrackerTest, PageWithoutFrameMainLeavesMainDocEmpty) {
  auto plain = fakes::FakeDocument::Create(top->sharedLedger());
  desk.browser.topDocument = plain;
  nStep = STEP_MAIN;
  desk.browser.OnNavigateComplete2("top", kRoot);
  desk.browser.OnDocumentComplete("top", kRoot);
  EXPECT_EQ(desk.form->pMainDoc, nullptr);
  EXPECT_NE(desk.form->pTopDoc, nullptr);
  EXPECT_TRUE(desk.loop.queue.empty());
}

TEST_F(TrackerTest, NewDocumentsReplaceTheOldOnes) {
  LoadFrameset(kRoot);
  auto next = fakes::FakeDocument::Create(top->sharedLedger());
  auto nextMain = next->AddFrame("main");
  nextMain->Input("marker");
  desk.browser.topDocument = next;
  LoadFrameset(kRoot);
  auto all = desk.form->pMainDoc->get_all();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->get_length(), 1);
}

TEST_F(TrackerTest, RefusesEveryNewWindow) {
  bool cancel = false;
  desk.browser.OnNewWindow2(cancel);
  EXPECT_TRUE(cancel);
}

TEST_F(TrackerTest, ProgressBarFollowsTheDownload) {
  desk.browser.OnProgressChange(3, 12);
  EXPECT_EQ(desk.progress.journal, (std::vector<std::string>{"max 12", "pos 3"}));
}

TEST_F(TrackerTest, GoToUrlNavigatesAndReturnsAtOnce) {
  desk.form->GoToUrl(kRoot);
  EXPECT_EQ(desk.browser.navigations, std::vector<std::string>{kRoot});
  EXPECT_TRUE(desk.loop.queue.empty());
}

}  // namespace
