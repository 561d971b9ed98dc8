// Page-load tracking on the test double.
#include <gtest/gtest.h>

#include "fakes/DeskTest.h"

namespace {

using fakes::FakeDesk;

const std::string kRoot = "http://site.test/";
// The one address below the root that the tracker accepts, compared with its case.
const std::string kSearch = kRoot + "zorvik/search.jsp";

// Feeds the tracker the events that a browser raises and then looks at the state they leave:
// pTopDisp, which names the object whose completion is awaited, the form's pTopDoc and pMainDoc,
// the messages in the loop's queue and the lines on the pane. nStep is set by the tests before the
// events, since it decides which message a completion posts.
class TrackerTest : public fakes::DeskTest {
 protected:
  void SetUp() override {
    DeskTest::SetUp();
    // A frame with another name, so that the tracker has to choose "main" by its name.
    top->AddFrame("top");
  }

  // One navigation of the top frame with its frame "main", as the browser reports it.
  void LoadFrameset(const std::string& url) {
    // The top object navigates first and completes last, with the frame's two events in between.
    // The first navigation claims pTopDisp, so of the two completions only the last one is
    // handled.
    desk.browser.OnNavigateComplete2("top", url);
    desk.browser.OnNavigateComplete2("frame-main", kRoot + "main.jsp");
    desk.browser.OnDocumentComplete("frame-main", kRoot + "main.jsp");
    desk.browser.OnDocumentComplete("top", url);
  }

  bool PaneHasCompletionLine(int step) const {
    // The whole line is compared, including the leading LF CR in that order, so a change in its
    // wording makes the tests that look for it fail.
    const std::string line =
        "\n\r==============>[Page Loading Completed!!!] nStep:[" + std::to_string(step) + "]";
    for (const auto& l : desk.pane.lines)
      if (l == line) return true;
    return false;
  }
};

struct StepCase {
  int step;
  // Messages expected in the queue, in order; empty where the step posts none.
  std::vector<unsigned> posted;
};

TEST_F(TrackerTest, PostsTheMessageThatTheStepCallsFor) {
  // STEP_SRH and STEP_NEXT lead to the same message. Steps 0, STEP_SAVE and STEP_STOP post
  // nothing, yet their page is tracked and its documents are stored like the others.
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
    // Queue and pane gather entries over the cases, so what the case before left must go first.
    desk.loop.queue.clear();
    desk.pane.lines.clear();
    nStep = c.step;
    LoadFrameset(kRoot);
    EXPECT_EQ(std::vector<unsigned>(desk.loop.queue.begin(), desk.loop.queue.end()), c.posted)
        << "step " << c.step;
    EXPECT_TRUE(PaneHasCompletionLine(c.step))
        << "the line is written whatever the step, step " << c.step;
    EXPECT_EQ(desk.pane.lines.size(), 1u);
    // Handling a completion empties pTopDisp, which lets the next navigation claim it.
    EXPECT_FALSE(pTopDisp.has_value());
    EXPECT_NE(desk.form->pTopDoc, nullptr);
    EXPECT_NE(desk.form->pMainDoc, nullptr);
  }
}

TEST_F(TrackerTest, MainDocIsTheDocumentOfTheFrameNamedMain) {
  // The element is added to the document of "main" alone, so a count of 1 shows whose document
  // pMainDoc is.
  main->Input("qry");
  LoadFrameset(kRoot);
  auto all = desk.form->pMainDoc->get_all();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->get_length(), 1);
}

TEST_F(TrackerTest, IgnoresCompletionWhileNotReady) {
  nStep = STEP_MAIN;
  desk.browser.OnNavigateComplete2("top", kRoot);
  // The event arrives while the browser's own state is still short of complete; the tracker has to
  // check that state before it reads a document.
  desk.browser.readyState = browser::kReadyStateInteractive;
  desk.browser.OnDocumentComplete("top", kRoot);
  EXPECT_EQ(desk.browser.documentReads, 0) << "nothing is obtained";
  // Still set, so a later completion of the same object can be handled.
  EXPECT_EQ(pTopDisp, std::optional<std::string>("top"));
  EXPECT_EQ(desk.form->pTopDoc, nullptr);
  EXPECT_TRUE(desk.loop.queue.empty());
  // This line comes from the completion that was not ready; a navigation by itself writes none, as
  // the early-stop cases below show.
  EXPECT_EQ(desk.pane.lines, std::vector<std::string>{"mmURL"});
}

TEST_F(TrackerTest, FirstNavigateCompleteWinsAndOthersAreIgnored) {
  nStep = STEP_SRH;
  desk.browser.OnNavigateComplete2("top", kSearch);
  // pTopDisp already holds "top", so this event must not replace it. If it did, the frame's
  // completion would drive the step before the whole page is there.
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
  // pTopDisp is empty here, so the frame is the first to navigate and becomes the awaited object
  // itself.
  desk.browser.OnNavigateComplete2("frame-main", kSearch + "?qry=x");
  desk.browser.OnDocumentComplete("frame-main", kSearch + "?qry=x");
  EXPECT_EQ(std::vector<unsigned>(desk.loop.queue.begin(), desk.loop.queue.end()),
            std::vector<unsigned>{WM_STEP_RESULT});
}

struct AddressCase {
  std::string url;
  // True: one completion line and one message. False: neither, though the completion is still used
  // up and the documents are stored.
  bool matches;
};

TEST_F(TrackerTest, MatchesHomeExactlyAndSearchPageOnlyAtTheSiteRoot) {
  // The home page must be the whole address, so even a query after it fails. The search page may
  // be followed by '?' or '#' and then anything, while "x", ".bak" or "/" after it fails. The
  // search address has to stand at the start, so one carried in another page's query does not
  // count, and letter case matters.
  const AddressCase cases[] = {
      {kRoot, true},
      {kSearch, true},
      {kSearch + "?qry=%B2%C9&start=10", true},
      {kSearch + "#results", true},
      {kSearch + "x", false},
      {kSearch + ".bak", false},
      {kSearch + "/", false},
      {"http://proxy.test/?u=" + kSearch, false},
      {"http://127.0.0.1:9/?from=" + kSearch, false},
      {kRoot + "zorvik/Search.jsp", false},
      {kRoot + "index.html", false},
      {kRoot + "?login=failed", false},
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
  // At STEP_SRH an address that does not match is passed over in silence; the test below covers
  // the steps at which another origin is reported.
  EXPECT_TRUE(desk.errors.shown.empty());
}

// Where the pages of a completion come from, and what the operator hears.
struct OriginCase {
  const char* name;
  int step;
  std::string topUrl;   // the top-level document's own address
  std::string mainUrl;  // the address of the frame "main"
  bool mainReadable;    // false: the browser keeps its document from us
  std::string refused;  // the origin the operator is told of; empty: none
  std::vector<unsigned> posted;
  bool byThirdPartyFrame = false;  // the completion handled is an advertisement frame's
};

// Separates three outcomes: the step's message is posted, nothing happens, or the page is refused
// with one error that also goes to the pane. A refusal comes only at STEP_MAIN and STEP_LOGIN; the
// same foreign page at STEP_SRH is passed over quietly.
TEST_F(TrackerTest, RefusesAPageOfAnotherOriginWhileTheLoginIsAtStake) {
  // The site's address stands only in the query, so a search for it anywhere in the text would
  // take this page for the site's own.
  const std::string other = "http://127.0.0.1:8123/?from=" + kSearch;
  // Origins are compared by scheme, host and port, with the default port filled in: an https page
  // without a port is reported with 443. The home address written with capitals and port 80 is
  // therefore the same origin and not refused, but it is not the exact home address either, so no
  // message is posted.
  const OriginCase cases[] = {
      {"redirected home page", STEP_MAIN, other, other, true, "http://127.0.0.1:8123", {}},
      {"redirected after the login", STEP_LOGIN, other, other, true, "http://127.0.0.1:8123", {}},
      {"past the login it is no refusal", STEP_SRH, other, other, true, "", {}},
      {"frame main of another origin",
       STEP_MAIN,
       kRoot,
       "https://elsewhere.test/login",
       false,
       "https://elsewhere.test:443",
       {}},
      {"frame main of the site, unreadable", STEP_MAIN, kRoot, kRoot + "main.jsp", false, "", {}},
      {"frame main of another origin past the login",
       STEP_SRH,
       kRoot,
       "http://elsewhere.test/",
       false,
       "",
       {}},
      {"the site's own pages", STEP_MAIN, kRoot, kRoot + "main.jsp", true, "", {WM_STEP_LOGIN}},
      {"the site by its default port",
       STEP_MAIN,
       "http://SITE.test:80/",
       kRoot + "main.jsp",
       true,
       "",
       {}},
      {"a third-party frame inside the site's frameset",
       STEP_MAIN,
       kRoot,
       kRoot + "main.jsp",
       true,
       "",
       {},
       true},
  };
  // This frame is part of the frameset in every case, so the case with the site's own pages also
  // shows that a foreign frame other than "main" does not hold up the login.
  auto ad = top->AddFrame("ad");
  ad->url = "http://ads.test/banner";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with an unreadable "main" may leave pTopDisp set, and the navigation of the next case
    // would then be ignored.
    pTopDisp.reset();
    desk.loop.queue.clear();
    desk.pane.lines.clear();
    desk.errors.shown.clear();
    // FailAlways lasts until its entry is erased, and would spoil the cases after it.
    top->ledger().fail.erase("get_document");
    top->url = c.topUrl;
    main->url = c.mainUrl;
    if (!c.mainReadable) top->FailAlways("get_document");
    nStep = c.step;
    const std::string reporter = c.byThirdPartyFrame ? "frame-ad" : "top";
    const std::string reported = c.byThirdPartyFrame ? ad->url : c.topUrl;
    desk.browser.OnNavigateComplete2(reporter, reported);
    desk.browser.OnDocumentComplete(reporter, reported);
    if (c.mainReadable) {
      EXPECT_FALSE(pTopDisp.has_value()) << "a handled completion";
    }
    EXPECT_EQ(std::vector<unsigned>(desk.loop.queue.begin(), desk.loop.queue.end()), c.posted);
    if (c.refused.empty()) {
      EXPECT_TRUE(desk.errors.shown.empty());
      continue;
    }
    ASSERT_EQ(desk.errors.shown.size(), 1u) << "told once";
    // The colon closes the origin, so a longer port such as 81234 would not pass for 8123.
    EXPECT_NE(desk.errors.shown[0].find("refused " + c.refused + ":"), std::string::npos)
        << desk.errors.shown[0];
    EXPECT_NE(desk.errors.shown[0].find("--site"), std::string::npos) << "says what to check";
    ASSERT_EQ(desk.pane.lines.size(), 1u) << "one line on the log pane, no completion line";
    EXPECT_EQ(desk.pane.lines[0], desk.errors.shown[0]);
  }
}

struct StopEarlyCase {
  const char* failingCall;
  // QueryDocument fails before the top document is stored, the other calls after it.
  bool topDocKept;
};

// Each case breaks one call on the way from the browser's document to the document of "main". The
// tracker then has to keep pTopDisp, since emptying it would lose the chance to handle the same
// object again.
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
    // Fails just the next such call; the completion repeated below finds it working again.
    top->FailNth(c.failingCall, 0);
    desk.browser.OnNavigateComplete2("top", kRoot);
    desk.browser.OnDocumentComplete("top", kRoot);
    EXPECT_EQ(pTopDisp, std::optional<std::string>("top"));
    // From the second case on, the round before left pMainDoc set, so null here also shows that
    // the old document was dropped.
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
  // A page to which no frame is added: its document is kept as pTopDoc, but without "main"
  // STEP_MAIN posts nothing.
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
  // The old "main" has no elements, so a count of 1 can only come from the new one.
  nextMain->Input("marker");
  desk.browser.topDocument = next;
  LoadFrameset(kRoot);
  auto all = desk.form->pMainDoc->get_all();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->get_length(), 1);
}

TEST_F(TrackerTest, RefusesEveryNewWindow) {
  bool cancel = false;
  // The argument is passed by reference, and setting it to true is how the handler refuses the
  // window.
  desk.browser.OnNewWindow2(cancel);
  EXPECT_TRUE(cancel);
}

TEST_F(TrackerTest, ProgressBarFollowsTheDownload) {
  desk.browser.OnProgressChange(3, 12);
  // The maximum goes first: a bar that limits its position to the current maximum could otherwise
  // cut the new position short.
  EXPECT_EQ(desk.progress.journal, (std::vector<std::string>{"max 12", "pos 3"}));
}

TEST_F(TrackerTest, GoToUrlNavigatesAndReturnsAtOnce) {
  desk.form->GoToUrl(kRoot);
  EXPECT_EQ(desk.browser.navigations, std::vector<std::string>{kRoot});
  // Only the request is made here. The steps go on later, when the browser reports the page
  // through its events.
  EXPECT_TRUE(desk.loop.queue.empty());
}

}  // namespace
