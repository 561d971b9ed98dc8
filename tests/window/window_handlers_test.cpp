// Every button reaches its handler; errors reach the error display and the
// window goes on; "종료" ends the run at once.
#include <QTest>
#include <QTextBlock>
#include <filesystem>
#include <functional>

#include "WindowTestSupport.h"

namespace windowtest {
namespace {

// Clicks the window's buttons and raises browser events against a fake page and a recording
// browser, then checks the step, the page, the pane and the collected errors. A table runs one
// click per ButtonCase; the later tests cover refused pages, progress, closing and a browser that
// dies or cannot start. The global nStep carries the run's state, so tests set it after Open() and
// before the event under test. Pump() runs the event loop, and with it the work a handler put off.
const std::string kNextCell = "\xEB\x8B\xA4\xEC\x9D\x8C";  // 다음

// A page of the site in frame "main", with everything a button can act on.
struct SitePage {
  // The table has one result row and one row with the next-page cell, so saving must write the
  // first and click the second. The anchor is the only "A" element, which lets the checks find it
  // by tag alone.
  SitePage() {
    doc = top->AddFrame("main");
    doc->Input("userid");
    doc->Input("qry");
    doc->Script("chkLoginSubmit", [] {});
    doc->Img(kSiteRoot + "img/search_bt_03.gif");
    doc->Anchor("javascript:qrychk();");
    doc->AddTable().Row({"12", "Title of twelve"}).Row({kNextCell});
  }
  // Returns the first match; an empty href accepts any. It throws when nothing matches, so a wrong
  // page fails the test with a message instead of yielding a null.
  fakes::FakeElement& Find(const std::string& tag, const std::string& href = "") {
    for (auto& e : doc->elements())
      if (e->tag == tag && (href.empty() || e->href == href)) return *e;
    throw std::runtime_error("no " + tag);
  }
  // The result row has TD cells too, so the cell is told apart by its content.
  fakes::FakeElement& NextCell() {
    for (auto& e : doc->elements())
      if (e->tag == "TD" && e->innerHTML == kNextCell) return *e;
    throw std::runtime_error("no next cell");
  }
  std::shared_ptr<fakes::FakeDocument> top = fakes::FakeDocument::Create();
  std::shared_ptr<fakes::FakeDocument> doc;  // frame "main"
};

// Holds references to locals of the running test, so a check must not keep it.
struct ClickContext {
  ui::MainWindow& window;
  SitePage& page;
  RecordingBrowser& browser;
};

struct ButtonCase {
  // The widget's object name, used for the lookup and again in the test name.
  const char* button;
  int stepBefore;
  int stepAfter;
  std::function<void(ClickContext&)> check;  // what else the handler must have done
};

void PrintTo(const ButtonCase& c, std::ostream* os) {
  *os << c.button << " at " << c.stepBefore;
}

// WindowTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in the Test base a second time.
class ButtonTableTest : public WindowTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(ButtonTableTest, ClickReachesItsHandler) {
  const ButtonCase& c = GetParam();
  ui::MainWindow& w = Open();
  SitePage page;
  Browser().topDocument = page.top;
  // The page is handed to the form directly, as no load event has run that would set it.
  w.form().pMainDoc = page.doc->DocumentRef();
  nStep = c.stepBefore;

  auto* button = w.findChild<QPushButton*>(c.button);
  ASSERT_NE(button, nullptr);
  // A hidden button cannot take the mouse; its click is what code can do.
  if (button->isVisible())
    QTest::mouseClick(button, Qt::LeftButton);
  else
    button->click();
  Pump();

  EXPECT_EQ(nStep, c.stepAfter);
  // The browser is fetched after the click, since a handler may have started a new one.
  ClickContext context{w, page, Browser()};
  c.check(context);
  // The message is evaluated only when the check fails, so front() is not reached on an empty
  // list.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

void NoNavigation(ClickContext& c) {
  EXPECT_TRUE(c.browser.navigations.empty());
}

// Each row gives the button, the step before, the step expected after, and a check of the side
// effects. btnAuto appears twice because its action depends on the step: from 0 it loads the home
// page, from STEP_STOP it searches on the page already there.
INSTANTIATE_TEST_SUITE_P(
    Form1, ButtonTableTest,
    ::testing::Values(
        ButtonCase{"btnAuto", 0, STEP_MAIN,
                   [](ClickContext& c) {
                     EXPECT_EQ(c.browser.navigations, std::vector<std::string>{kSiteRoot});
                   }},
        ButtonCase{"btnAuto", STEP_STOP, STEP_SRH,
                   [](ClickContext& c) {
                     NoNavigation(c);
                     EXPECT_EQ(c.page.Find("A").clicks, 1);
                   }},
        ButtonCase{"btnMain", STEP_NEXT, STEP_MAIN,
                   [](ClickContext& c) {
                     EXPECT_EQ(c.browser.navigations, std::vector<std::string>{kSiteRoot});
                   }},
        ButtonCase{"Button8", STEP_SRH, STEP_STOP,
                   [](ClickContext& c) {
                     NoNavigation(c);
                     EXPECT_EQ(PaneLines(c.window.mmURL).back(),
                               "조회중지: no search is running; nothing was stopped");
                   }},
        ButtonCase{"btnLogin", STEP_MAIN, STEP_LOGIN,
                   [](ClickContext& c) {
                     EXPECT_EQ(c.page.doc->ValuesOf("userid"),
                               std::vector<std::string>{"operator"});
                     EXPECT_EQ(c.page.doc->scriptCalls()["chkLoginSubmit"], 1);
                   }},
        ButtonCase{"btnCallScript", STEP_MAIN, STEP_MAIN,
                   [](ClickContext& c) {
                     EXPECT_EQ(c.page.doc->scriptCalls()["chkLoginSubmit"], 1);
                     // Only the script runs; unlike btnLogin, this button leaves the user field
                     // empty.
                     EXPECT_EQ(c.page.doc->ValuesOf("userid"), std::vector<std::string>{""});
                   }},
        ButtonCase{"btnKeywordInput", STEP_LOGIN, STEP_LOGIN,
                   [](ClickContext& c) {
                     EXPECT_EQ(c.page.doc->ValuesOf("qry"), std::vector<std::string>{"꽃남"});
                   }},
        ButtonCase{"btnSrhSubmit", STEP_LOGIN, STEP_SRH,
                   [](ClickContext& c) {
                     EXPECT_EQ(c.page.doc->ValuesOf("qry"), std::vector<std::string>{"꽃남"});
                     EXPECT_EQ(c.page.Find("A").clicks, 1);
                   }},
        ButtonCase{"btnAncSrh", STEP_LOGIN, STEP_LOGIN,
                   [](ClickContext& c) {
                     // The anchor is found and remembered but not clicked, so the step stays as it
                     // was.
                     EXPECT_NE(c.window.form().pTarget, nullptr);
                     EXPECT_EQ(c.page.Find("A").clicks, 0);
                   }},
        ButtonCase{"btnResultSave", STEP_SRH, STEP_NEXT,
                   [](ClickContext& c) {
                     EXPECT_TRUE(PaneHasLineStartingWith(c.window.mmURL, "Select Count:["));
                     // The title is saved in capitals and every field ends with a comma. The
                     // next-page row adds no line. The relative path is resolved against the
                     // current directory.
                     EXPECT_EQ(fakes::ReadFile("Result.txt"), "12,TITLE OF TWELVE,\r\n");
                     EXPECT_EQ(c.page.NextCell().clicks, 1);
                   }},
        ButtonCase{"btnNextPage", STEP_SRH, STEP_NEXT,
                   [](ClickContext& c) {
                     EXPECT_TRUE(PaneHasLineStartingWith(c.window.mmURL, "Table Count:[1]"));
                     EXPECT_EQ(c.page.NextCell().clicks, 1);
                     // Moving on clicks the same cell as btnResultSave but must save nothing.
                     EXPECT_FALSE(std::filesystem::exists("Result.txt"));
                   }},
        ButtonCase{"btnGetFormData", STEP_SRH, STEP_SRH,
                   [](ClickContext& c) {
                     NoNavigation(c);
                     EXPECT_TRUE(c.page.doc->ledger().journal.empty());
                   }},
        ButtonCase{"Button3", STEP_SRH, STEP_SRH,
                   [](ClickContext& c) { EXPECT_FALSE(c.window.isVisible()); }}),
    [](const ::testing::TestParamInfo<ButtonCase>& info) {
      // The step is part of the name because GoogleTest needs unique names and btnAuto has two
      // rows: "btnAuto_at_0" and one for STEP_STOP.
      return std::string(info.param.button) + "_at_" + std::to_string(info.param.stepBefore);
    });

TEST_F(WindowTest, KeywordIsReadFromTheBoxAtTheMomentOfUse) {
  ui::MainWindow& w = Open();
  SitePage page;
  w.form().pMainDoc = page.doc->DocumentRef();
  // Changed after the window opened, so a keyword copied at start would show up here as the old
  // one.
  w.Edit3.setText(QStringLiteral("테스트"));
  QTest::mouseClick(&w.btnKeywordInput, Qt::LeftButton);
  EXPECT_EQ(page.doc->ValuesOf("qry"), std::vector<std::string>{"테스트"});
}

TEST_F(WindowTest, ErrorOfAHandlerIsShownAfterItAndTheWindowGoesOn) {
  ui::MainWindow& w = Open();
  Browser().navigateError = "navigation refused by the test";
  QTest::mouseClick(&w.btnAuto, Qt::LeftButton);
  // Not inside the handler: the box opens from the loop once it has ended.
  EXPECT_TRUE(errors.empty());
  Pump();
  EXPECT_EQ(errors, std::vector<std::string>{"navigation refused by the test"});
  EXPECT_TRUE(w.isVisible());

  // A second click proves that handlers still run after the error.
  QTest::mouseClick(&w.Button8, Qt::LeftButton);
  EXPECT_EQ(nStep, STEP_STOP);
}

TEST_F(WindowTest, APageOfAnotherOriginIsToldOnceOnThePaneAndInABox) {
  ui::MainWindow& w = Open();
  // The site's home page sent the browser to another origin that carries the
  // site's search address in its query and serves a login form of its own.
  const std::string elsewhere =
      "http://elsewhere.test:8080/?from=" + kSiteRoot + "zorvik/search.jsp";
  auto lure = fakes::FakeDocument::Create();
  lure->url = elsewhere;
  auto lureMain = lure->AddFrame("main");
  lureMain->url = elsewhere;
  // The page offers what a login needs, a password field and the submit script, so a wrongly
  // accepted page would leave traces in both.
  lureMain->Input("passwd", "password");
  lureMain->Script("chkLoginSubmit", [] {});
  Browser().topDocument = lure;
  nStep = STEP_MAIN;
  // Both events name the same address, which gives the window two chances to report it; one report
  // is expected.
  Browser().OnNavigateComplete2("top", elsewhere);
  Browser().OnDocumentComplete("top", elsewhere);
  Pump();

  const std::string told = "refused http://elsewhere.test:8080:";
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind(told, 0), 0u) << errors[0];
  int paneLines = 0;
  for (const std::string& line : PaneLines(w.mmURL)) {
    // Counts by host name instead of by the expected wording, so a second notice phrased
    // differently is caught too.
    if (line.find("elsewhere.test") != std::string::npos) paneLines++;
  }
  EXPECT_EQ(paneLines, 1);
  EXPECT_TRUE(PaneHasLineStartingWith(w.mmURL, told));
  EXPECT_EQ(lureMain->ValuesOf("passwd"), std::vector<std::string>{""});
  EXPECT_EQ(lureMain->scriptCalls()["chkLoginSubmit"], 0);
  EXPECT_TRUE(w.isVisible());
}

// Progress above the maximum is cut to it: 150 of 100 shows 100. For (-1, 0) the bar shows 0 of 1,
// because QProgressBar turns into a busy indicator when minimum and maximum are both 0. The last
// case checks that the range recovers afterwards.
TEST_F(WindowTest, ProgressBarFollowsTheDownloadClampedToItsRange) {
  ui::MainWindow& w = Open();
  struct Case {
    int progress, max, shownValue, shownMax;
  };
  // A finished download reports (-1, 0): an empty bar, not a busy animation.
  for (Case c :
       {Case{30, 60, 30, 60}, Case{150, 100, 100, 100}, Case{-1, 0, 0, 1}, Case{5, 10, 5, 10}}) {
    SCOPED_TRACE(std::to_string(c.progress) + "/" + std::to_string(c.max));
    Browser().OnProgressChange(c.progress, c.max);
    EXPECT_EQ(w.ProgressBar1.value(), c.shownValue);
    EXPECT_EQ(w.ProgressBar1.maximum(), c.shownMax);
    EXPECT_EQ(w.ProgressBar1.minimum(), 0);
  }
}

TEST_F(WindowTest, CloseEndsTheRunAtOnceWithItsTickMessageAndBrowser) {
  ui::MainWindow& w = Open();
  SitePage page;
  w.form().pMainDoc = page.doc->DocumentRef();
  nStep = STEP_SRH;
  w.Timer1.SetEnabled(true);
  // Had it been delivered, this message would switch the timer on again.
  w.messageQueue().PostMessage(WM_STEP_RESULT);

  // There is no Pump() before this click, so the posted message is still waiting when the window
  // closes.
  QTest::mouseClick(&w.Button3, Qt::LeftButton);
  // Gives a leftover tick or message the chance to run; the unchanged step and the disabled timer
  // below show that none did.
  Pump();

  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.Timer1.Enabled());
  EXPECT_EQ(nStep, STEP_SRH);
  EXPECT_EQ(browsers.journal->destroyed, 1);
  EXPECT_EQ(w.messageQueue().pending(), 0);
  // The page reference must go along with the browser it came from.
  EXPECT_EQ(w.form().pMainDoc, nullptr);
  EXPECT_EQ(w.browserHost(), nullptr);
}

TEST_F(WindowTest, BrowserThatDiesIsReportedOnceAndReplacedByTheNextSearch) {
  ui::MainWindow& w = Open();
  nStep = STEP_NEXT;
  Browser().OnBrowserFailed("the browser died (test)");
  // The same failure arrives twice on purpose: one box is expected.
  Browser().OnBrowserFailed("the browser died (test)");
  Pump();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("the browser died (test)"), std::string::npos);
  EXPECT_TRUE(w.isVisible());
  // Also where the operator reads how searches went, and where the page was.
  EXPECT_EQ(PaneLines(w.mmURL).back(), "harvester: the browser died (test)");
  // The last picture is dropped, so the area cannot pass off a dead page as a live one.
  EXPECT_TRUE(w.WebBrowser.frame().isNull());
  EXPECT_NE(w.WebBrowser.gone().toStdString().find("the browser died (test)"), std::string::npos);

  QTest::mouseClick(&w.btnAuto, Qt::LeftButton);
  Pump();
  // One start by Open() and one by the search; only the dead browser was destroyed.
  EXPECT_EQ(browsers.journal->requests.size(), 2u);
  EXPECT_EQ(browsers.journal->destroyed, 1);
  // The pages went with the old browser: the search starts at the home page.
  EXPECT_EQ(Browser().navigations, std::vector<std::string>{kSiteRoot});
  EXPECT_EQ(nStep, STEP_MAIN);
  // Still the first report: replacing the browser adds no error of its own.
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(WindowTest, BrowserThatCannotStartIsReportedAndTriedAgainBySearch) {
  // One entry fails one start: Open() uses it up, and the start made by btnMain succeeds.
  browsers.failures = {"chromium was not found (test)"};
  ui::MainWindow& w = Open();
  EXPECT_EQ(errors, std::vector<std::string>{"chromium was not found (test)"});
  EXPECT_EQ(w.browserHost(), nullptr);

  // Without a browser the page buttons find no page and do nothing.
  QTest::mouseClick(&w.btnNextPage, Qt::LeftButton);
  EXPECT_EQ(nStep, 0);

  QTest::mouseClick(&w.btnMain, Qt::LeftButton);
  Pump();
  // Checked first, because the next line needs a running browser.
  ASSERT_NE(w.browserHost(), nullptr);
  EXPECT_EQ(Browser().navigations, std::vector<std::string>{kSiteRoot});
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace windowtest
