// The step machine on the test double, with a clock the test drives.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/DeskTest.h"

namespace {

using fakes::FakeDesk;

// Presses the form's buttons and sends it messages, then checks the step in nStep, the timer, the
// navigations and the lines on the pane. The usual path is that a test fills the frame, Complete
// loads a page, nStep is set by hand, a message starts the timer, and Advance lets the tick act on
// whatever step holds by then. DeliverMessage hands a message straight to the form, while
// PostMessage queues it until DrainMessages.
const std::string kRoot = "http://site.test/";
const std::string kSearch = kRoot + "zorvik/search.jsp";
const char kLoginLine[] = "Timer1Timer:[LOGIN] [btnSrhSubmitClick]";
const char kResultLine[] = "Timer1Timer:[SRH_RESULT] [btnResultSaveClick]";

class StepMachineTest : public fakes::DeskTest {
 protected:
  // The frame "main" shows the search form: the keyword field, the link and the image.
  void ShowSearchForm() {
    main->Input("qry");
    main->Img(kRoot + "img/search_bt_03.gif");
    auto& link = main->Anchor("javascript:qrychk();");
    link.onClick = [this] { searchClicks++; };
  }
  // Compares whole lines, so a pane line with anything added before or after the expected text is
  // not counted.
  int Count(const std::string& line) const {
    return static_cast<int>(std::count(desk.pane.lines.begin(), desk.pane.lines.end(), line));
  }

  // Raised only by the link's onClick, so it counts clicks on the link and not on the image.
  int searchClicks = 0;
};

// The step before the press decides: below STEP_LOGIN the button loads the home page, and from
// STEP_LOGIN on it clicks the search link instead. From STEP_SAVE, for example, there is no
// navigation, one click, and the step becomes STEP_SRH.
TEST_F(StepMachineTest, SearchButtonStartsFromHomeBelowLoginAndSearchesAgainAbove) {
  struct Case {
    int before;
    int after;
    bool navigates;
  } cases[] = {{0, STEP_MAIN, true},          {STEP_MAIN, STEP_MAIN, true},
               {STEP_LOGIN, STEP_SRH, false}, {STEP_SRH, STEP_SRH, false},
               {STEP_SAVE, STEP_SRH, false},  {STEP_NEXT, STEP_SRH, false},
               {STEP_STOP, STEP_SRH, false}};
  ShowSearchForm();
  Complete(kRoot);
  for (const auto& c : cases) {
    // One desk serves all the cases, so both records are emptied first; otherwise the counts of an
    // earlier case would add up.
    desk.browser.navigations.clear();
    searchClicks = 0;
    nStep = c.before;
    desk.form->btnAutoClick();
    EXPECT_EQ(nStep, c.after) << "from " << c.before;
    EXPECT_EQ(desk.browser.navigations.size(), c.navigates ? 1u : 0u) << "from " << c.before;
    EXPECT_EQ(searchClicks, c.navigates ? 0 : 1) << "from " << c.before;
  }
}

TEST_F(StepMachineTest, MainButtonAlwaysGoesHomeAndStopOnlySetsTheStep) {
  for (int step : {0, STEP_LOGIN, STEP_NEXT, STEP_STOP}) {
    nStep = step;
    desk.browser.navigations.clear();
    desk.form->btnMainClick();
    EXPECT_EQ(nStep, STEP_MAIN);
    EXPECT_EQ(desk.browser.navigations, std::vector<std::string>{kRoot});
  }
  // Stopping leaves the timer alone, so a tick already due still comes and has to find STEP_STOP
  // by itself.
  desk.loop.timer.SetEnabled(true);
  desk.form->Button8Click();
  EXPECT_EQ(nStep, STEP_STOP);
  EXPECT_TRUE(desk.loop.timer.Enabled()) << "a running timer keeps running";
}

// The tick reads the step when it fires, not when the message started the timer, so a stop in
// between wins. The tick still counts and still switches the timer off.
TEST_F(StepMachineTest, StopWithTickPendingMakesTheTickDoNothing) {
  ShowSearchForm();
  Complete(kRoot);
  nStep = STEP_SRH;
  desk.form->DeliverMessage(WM_STEP_RESULT);
  EXPECT_TRUE(desk.loop.timer.Enabled());
  desk.form->Button8Click();
  desk.loop.Advance(1000);
  EXPECT_EQ(desk.loop.ticks, 1);
  EXPECT_FALSE(desk.loop.timer.Enabled());
  EXPECT_EQ(Count(kResultLine), 0);
  EXPECT_EQ(nStep, STEP_STOP);
}

// The button replaces STEP_NEXT with STEP_MAIN before the tick is due, and the tick has no action
// for STEP_MAIN.
TEST_F(StepMachineTest, MainButtonWithTickPendingAtNextMakesTheTickDoNothing) {
  Complete(kRoot);
  nStep = STEP_NEXT;
  desk.form->DeliverMessage(WM_STEP_RESULT);
  desk.form->btnMainClick();
  desk.loop.Advance(1000);
  EXPECT_EQ(nStep, STEP_MAIN);
  EXPECT_EQ(Count(kResultLine), 0);
  EXPECT_FALSE(desk.loop.timer.Enabled());
}

TEST_F(StepMachineTest, ResultMessageWhileTheTimerRunsDoesNotPutTheTickOff) {
  Complete(kSearch);
  nStep = STEP_STOP;  // the tick is to do nothing; only its time matters
  desk.form->DeliverMessage(WM_STEP_RESULT);
  // The first message makes the tick due at 1000. Had the second, at 600, restarted the timer, the
  // tick would be due at 1600 and the count at 1000 would still be 0.
  desk.loop.Advance(600);
  desk.form->DeliverMessage(WM_STEP_RESULT);
  desk.loop.Advance(400);
  EXPECT_EQ(desk.loop.ticks, 1) << "the tick kept its time";
  desk.loop.Advance(5000);
  EXPECT_EQ(desk.loop.ticks, 1) << "only one tick follows";
}

// 1523 and 1531 are refused, while 1524, 1525 and 1530 are accepted yet change neither step nor
// timer.
TEST_F(StepMachineTest, MessageDispatchAndUnusedNumbers) {
  EXPECT_FALSE(desk.form->WndProc(1523));
  EXPECT_FALSE(desk.form->WndProc(1531));
  for (unsigned m : {1524u, 1525u, 1530u}) {
    nStep = STEP_SRH;
    EXPECT_TRUE(desk.form->WndProc(m));
    EXPECT_EQ(nStep, STEP_SRH);
    EXPECT_FALSE(desk.loop.timer.Enabled()) << m;
  }
  // Comes after the loop because it leaves the timer running, which would spoil the loop's check
  // that the timer is off.
  EXPECT_TRUE(desk.form->WndProc(WM_STEP_DELAY));
  EXPECT_TRUE(desk.loop.timer.Enabled());
  EXPECT_EQ(desk.loop.timer.Interval(), 1000);
}

TEST_F(StepMachineTest, KeywordMessageTypesRemembersTheImageAndStartsTheTimer) {
  ShowSearchForm();
  desk.keyword.text = "abc";
  Complete(kRoot);
  desk.form->DeliverMessage(WM_STEP_KEYWORD);
  EXPECT_EQ(main->ValuesOf("qry"), std::vector<std::string>{"abc"});
  ASSERT_NE(desk.form->pTarget, nullptr);
  EXPECT_EQ(desk.form->pTarget->get_tagName(), "IMG");
  EXPECT_TRUE(desk.loop.timer.Enabled());
  EXPECT_EQ(searchClicks, 0) << "nothing clicks the image";
}

TEST_F(StepMachineTest, KeywordMessageWithoutImageStillTypesAndStartsTheTimer) {
  main->Input("qry");
  desk.keyword.text = "abc";
  Complete(kRoot);
  desk.form->DeliverMessage(WM_STEP_KEYWORD);
  EXPECT_EQ(desk.form->pTarget, nullptr);
  EXPECT_EQ(main->ValuesOf("qry"), std::vector<std::string>{"abc"});
  EXPECT_TRUE(desk.loop.timer.Enabled());
}

TEST_F(StepMachineTest, KeywordMessageDoesNothingWithoutDocumentOrCollection) {
  ShowSearchForm();
  desk.form->DeliverMessage(WM_STEP_KEYWORD);  // no document yet
  EXPECT_FALSE(desk.loop.timer.Enabled());
  Complete(kRoot);
  // Index 0 fails the first get_all call. The field staying empty shows that the collection is
  // fetched before anything is typed.
  main->FailNth("get_all", 0);
  desk.form->DeliverMessage(WM_STEP_KEYWORD);
  EXPECT_FALSE(desk.loop.timer.Enabled());
  EXPECT_EQ(main->ValuesOf("qry"), std::vector<std::string>{""});
}

// The step moves on and the line is written whether or not there was a link to click.
TEST_F(StepMachineTest, TickAtLoginWithoutSearchLinkStillSetsSearchAndWritesItsLine) {
  main->Input("qry");
  Complete(kRoot);
  nStep = STEP_LOGIN;
  desk.form->DeliverMessage(WM_STEP_DELAY);
  desk.loop.Advance(1000);
  EXPECT_EQ(nStep, STEP_SRH);
  EXPECT_EQ(Count(kLoginLine), 1);
  EXPECT_EQ(desk.form->pTarget, nullptr);
  EXPECT_FALSE(desk.loop.timer.Enabled());
}

// Unlike a tick, a queued login message does not look at the step: it overwrites STEP_STOP with
// STEP_LOGIN and runs the page's script.
TEST_F(StepMachineTest, QueuedLoginAfterStopStillLogsIn) {
  main->Input("userid");
  main->Script("chkLoginSubmit", [] {});
  Complete(kRoot);
  nStep = STEP_MAIN;
  desk.form->btnMainClick();
  desk.loop.PostMessage(WM_STEP_LOGIN);
  desk.form->Button8Click();
  desk.loop.DrainMessages();
  EXPECT_EQ(nStep, STEP_LOGIN);
  EXPECT_EQ(main->scriptCalls()["chkLoginSubmit"], 1);
}

TEST_F(StepMachineTest, TickErrorEndsWithTimerOffAndReachesTheErrorDisplay) {
  // A keyword that cannot name a folder makes the snapshot, and so the tick, fail.
  auto table = main->AddTable();
  table.Row({"1", "TITLE"});
  desk.keyword.text = "..";
  Complete(kSearch);
  nStep = STEP_SRH;
  desk.form->DeliverMessage(WM_STEP_RESULT);
  desk.loop.Advance(1000);
  // The timer must be off even though the action failed; otherwise the same failing tick would
  // come again.
  EXPECT_FALSE(desk.loop.timer.Enabled());
  ASSERT_EQ(desk.errors.shown.size(), 1u);
  EXPECT_NE(desk.errors.shown[0].find("Cannot create file"), std::string::npos);
  EXPECT_EQ(Count(kResultLine), 0) << "the line follows only a finished action";
  EXPECT_EQ(nStep, STEP_SAVE) << "the run rests where the action stopped";
}

}  // namespace
