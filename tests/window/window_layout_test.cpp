// The window as the operator first sees it: title, size, panes, the control
// strip with its captions, places and focus order.
#include <QScreen>
#include <QTextBlock>

#include "WindowTestSupport.h"

namespace windowtest {
namespace {

// Opens the main window and checks it before any search has run. The cases take the window from
// Open(), which accepts changed settings where a test needs them, then read its public controls
// directly. What the window asked of its browser is read from the journal of start requests, so no
// page has to load. One parameterised test walks a table of controls, comparing each with its row;
// the last two tests add what a single row cannot show, clipping and focus order. PaneLines turns
// the log pane into lines for exact comparison.
std::vector<std::string> PaneLines(const QPlainTextEdit& memo) {
  std::vector<std::string> lines;
  // A text document holds at least one block, so an empty pane gives one empty line, not an empty
  // list. Blank lines are kept too, which makes the comparisons below exact in count and order.
  for (QTextBlock b = memo.document()->begin(); b.isValid(); b = b.next())
    lines.push_back(b.text().toStdString());
  return lines;
}

TEST_F(WindowTest, StartsAsFormOneWithTheKeywordTheFirstCategoryAndNoPage) {
  ui::MainWindow& w = Open();
  EXPECT_EQ(w.windowTitle().toStdString(), "Form1");
  EXPECT_EQ(w.size(), QSize(851, 653));
  EXPECT_EQ(PaneLines(w.mmURL), std::vector<std::string>{"mmURL"});
  EXPECT_EQ(w.Edit3.text().toStdString(), "꽃남");
  EXPECT_EQ(w.edtSrh.text().toStdString(), "");
  EXPECT_EQ(w.ComboBox1.currentText().toStdString(), "영화");
  std::vector<std::string> items;
  for (int i = 0; i < w.ComboBox1.count(); ++i)
    items.push_back(w.ComboBox1.itemText(i).toStdString());
  // Comparing the whole list pins the order and the count as well as the names.
  EXPECT_EQ(items, (std::vector<std::string>{"영화", "드라마", "동영상", "게임", "애니"}));
  EXPECT_FALSE(w.Timer1.Enabled());
  EXPECT_EQ(w.Timer1.Interval(), 1000);
  EXPECT_EQ(w.Timer1.parent(), &w);
  EXPECT_EQ(w.ProgressBar1.minimum(), 0);
  EXPECT_EQ(w.ProgressBar1.maximum(), 100);
  EXPECT_EQ(nStep, 0);

  // The browser is started once, at the size of the browser area, and shows
  // no page until the operator asks for one.
  ASSERT_EQ(browsers.journal->requests.size(), 1u);
  // These are the measures of WebBrowser in the table below, not of Panel2 around it: 532 less a
  // one-pixel bevel on both sides is 530.
  EXPECT_EQ(browsers.journal->requests[0].width, 530);
  EXPECT_EQ(browsers.journal->requests[0].height, 634);
  EXPECT_TRUE(Browser().navigations.empty());
  EXPECT_TRUE(w.WebBrowser.frame().isNull());
  EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, ABrowserEndpointIsConnectedToAndNamedWithoutItsSecrets) {
  run::RunOptions settings = Settings();
  // A "/" in the password, unencoded, ends no part of the address shown.
  settings.browserEndpoint = "ws://op:SE/CRET@10.0.0.7:9222/devtools/browser/b?token=SECRET";
  ui::MainWindow& w = Open(Options(settings));
  ASSERT_EQ(browsers.journal->requests.size(), 1u);
  // The browser gets the endpoint whole, user, password and query included, or it could not
  // connect as configured. Only the pane's line differs: "op:SE/CRET@" is gone and "token=SECRET"
  // reads "<redacted>".
  EXPECT_EQ(browsers.journal->requests[0].endpoint, settings.browserEndpoint);
  EXPECT_EQ(
      PaneLines(w.mmURL),
      (std::vector<std::string>{
          "mmURL",
          "browser: a context of our own in ws://10.0.0.7:9222/devtools/browser/b?<redacted>"}));
}

TEST_F(WindowTest, TheMessageLimitReachesTheBrowserItStarts) {
  run::RunOptions settings = Settings();
  settings.maxMessageMb = 3;
  Open(Options(settings));
  ASSERT_EQ(browsers.journal->requests.size(), 1u);
  // The setting counts in units of 2^20 bytes, so 3 becomes 3145728. The braces make the shift
  // happen in std::size_t, the type compared with.
  EXPECT_EQ(browsers.journal->requests[0].maxMessageBytes, std::size_t{3} << 20);
}

TEST_F(WindowTest, IsCentredOnTheDesktopByItsOuterSize) {
  ui::MainWindow& w = Open();
  // The full screen is the reference, not the part left free by task bars, so availableGeometry()
  // would give other numbers where there is one.
  const QRect desktop = w.screen()->geometry();
  // Half a pixel may round either way.
  EXPECT_NEAR(w.pos().x(), desktop.x() + (desktop.width() - 859) / 2.0, 0.5);
  // The outer size is the client size plus 8 across and 28 down: 851 + 8 = 859 and 653 + 28 = 681.
  // On a desktop 1080 high starting at 0 the exact place is 199.5, so both 199 and 200 pass.
  EXPECT_NEAR(w.pos().y(), desktop.y() + (desktop.height() - 681) / 2.0, 0.5);
}

TEST_F(WindowTest, EveryControlInheritsTheKoreanFontAtNinePoints) {
  ui::MainWindow& w = Open();
  const QString family = w.font().family();
  // The first two are the Korean and English names of one font; the third is a different font that
  // is also accepted. The controls are then held to whichever the window took.
  EXPECT_TRUE(family == "굴림" || family == "Gulim" || family == "NanumGothic")
      << family.toStdString();
  EXPECT_EQ(w.font().pointSize(), 9);
  for (QWidget* control : {static_cast<QWidget*>(&w.btnAuto), static_cast<QWidget*>(&w.mmURL),
                           static_cast<QWidget*>(&w.Edit3), static_cast<QWidget*>(&w.ComboBox1)})
    EXPECT_EQ(control->font().family(), family) << control->objectName().toStdString();
}

struct ControlCase {
  const char* name;
  const char* kind;    // the Qt class it is
  const char* parent;  // object name of its parent
  QRect geometry;      // in the parent, at 96 dots per inch
  // Null skips the caption check, while "" demands an empty text, as for edtSrh.
  const char* caption;
  bool visible;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ControlCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ControlCase& c, std::ostream* os) {
  *os << c.name;
}

class ControlTableTest : public WindowTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlTableTest, HasItsKindParentPlaceCaptionAndVisibility) {
  const ControlCase& c = GetParam();
  ui::MainWindow& w = Open();
  // The search goes through all descendants by object name, so the control is found at any depth
  // and its parent has to be checked separately.
  auto* control = w.findChild<QWidget*>(QString::fromUtf8(c.name));
  ASSERT_NE(control, nullptr);
  // The class is matched by its name as a string, namespace included, and a subclass passes too.
  EXPECT_TRUE(control->inherits(c.kind)) << control->metaObject()->className();
  ASSERT_NE(control->parentWidget(), nullptr);
  EXPECT_EQ(control->parentWidget()->objectName().toStdString(), c.parent);
  EXPECT_EQ(control->geometry(), c.geometry);
  if (c.caption) {
    // Stays empty for a control that is neither button nor line edit, so a row for another kind
    // needs a null caption.
    QString caption;
    if (auto* button = qobject_cast<QPushButton*>(control)) caption = button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control)) caption = edit->text();
    EXPECT_EQ(caption.toStdString(), c.caption);
  }
  EXPECT_EQ(control->isVisible(), c.visible);
  EXPECT_TRUE(control->isEnabled());
}

// The places add up, so a change to one row usually moves others. Across, 532 + 2 + 317 fill the
// 851 of the window; in Panel2, 634 + 17 plus two bevel pixels make 653, as do 80 + 571 plus two
// in Panel1. Names serve as test name suffixes too, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Form1, ControlTableTest,
    ::testing::Values(
        // The panes. Each panel has a raised one-pixel bevel that its contents sit inside.
        ControlCase{"Panel2", "QFrame", "Form1", {0, 0, 532, 653}, nullptr, true},
        ControlCase{"WebBrowser", "ui::BrowserView", "Panel2", {1, 1, 530, 634}, nullptr, true},
        ControlCase{"ProgressBar1", "QProgressBar", "Panel2", {1, 635, 530, 17}, nullptr, true},
        ControlCase{"Splitter1", "ui::PaneSplitter", "Form1", {532, 0, 2, 653}, nullptr, true},
        ControlCase{"Panel1", "QFrame", "Form1", {534, 0, 317, 653}, nullptr, true},
        ControlCase{"Panel4", "QFrame", "Panel1", {1, 1, 315, 80}, nullptr, true},
        ControlCase{"Panel3", "QFrame", "Panel1", {1, 81, 315, 571}, nullptr, true},
        ControlCase{"mmURL", "QPlainTextEdit", "Panel3", {1, 1, 313, 569}, nullptr, true},
        // The control strip.
        ControlCase{"edtSrh", "QLineEdit", "Panel4", {0, 0, 241, 20}, "", true},
        ControlCase{"Edit3", "QLineEdit", "Panel4", {0, 24, 86, 20}, "꽃남", true},
        ControlCase{"btnAuto", "QPushButton", "Panel4", {88, 24, 75, 21}, "검색", true},
        ControlCase{"Button3", "QPushButton", "Panel4", {168, 24, 75, 21}, "종료", true},
        ControlCase{"ComboBox1", "QComboBox", "Panel4", {0, 48, 81, 22}, nullptr, true},
        ControlCase{
            "btnCallScript", "QPushButton", "Panel4", {72, 89, 75, 25}, "Call Script", false},
        ControlCase{
            "btnGetFormData", "QPushButton", "Panel4", {234, 137, 75, 25}, "Get Form", false},
        ControlCase{
            "btnKeywordInput", "QPushButton", "Panel4", {0, 160, 75, 25}, "검색어입력", true},
        ControlCase{"btnSrhSubmit", "QPushButton", "Panel4", {0, 184, 75, 25}, "검색어버튼", true},
        ControlCase{"btnLogin", "QPushButton", "Panel4", {0, 136, 75, 25}, "로그인", true},
        ControlCase{"btnMain", "QPushButton", "Panel4", {0, 112, 75, 25}, "메인호출", true},
        ControlCase{"Button8", "QPushButton", "Panel4", {88, 48, 73, 21}, "조회중지", true},
        ControlCase{"btnResultSave", "QPushButton", "Panel4", {104, 144, 75, 25}, "결과저장", true},
        ControlCase{"btnAncSrh", "QPushButton", "Panel4", {224, 192, 75, 25}, "Anc 조회", true},
        ControlCase{"btnNextPage", "QPushButton", "Panel4", {104, 168, 75, 25}, "다음", true}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ButtonsBelowTheStripAreClippedAwayButPresent) {
  ui::MainWindow& w = Open();
  for (QPushButton* below : {&w.btnKeywordInput, &w.btnSrhSubmit, &w.btnLogin, &w.btnMain,
                             &w.btnResultSave, &w.btnAncSrh, &w.btnNextPage}) {
    SCOPED_TRACE(below->objectName().toStdString());
    EXPECT_TRUE(below->isVisible());
    EXPECT_TRUE(below->isEnabled());
    // isVisible() ignores clipping by a parent, so only the region shows that nothing is painted.
    // Panel4 is 80 high: btnMain starts at 112 and falls outside, while Button8 ends at 48 + 21 =
    // 69 and is seen.
    EXPECT_TRUE(below->visibleRegion().isEmpty());
  }
  for (QWidget* seen : {static_cast<QWidget*>(&w.edtSrh), static_cast<QWidget*>(&w.Edit3),
                        static_cast<QWidget*>(&w.btnAuto), static_cast<QWidget*>(&w.Button3),
                        static_cast<QWidget*>(&w.ComboBox1), static_cast<QWidget*>(&w.Button8)}) {
    SCOPED_TRACE(seen->objectName().toStdString());
    EXPECT_FALSE(seen->visibleRegion().isEmpty());
  }
}

TEST_F(WindowTest, TabWalksTheStripInTheFormsFocusOrder) {
  ui::MainWindow& w = Open();
  const std::vector<std::string> expected = {
      "edtSrh",        "Edit3",          "btnAuto",         "Button3",      "ComboBox1",
      "btnCallScript", "btnGetFormData", "btnKeywordInput", "btnSrhSubmit", "btnLogin",
      "btnMain",       "Button8",        "btnResultSave",   "btnAncSrh",    "btnNextPage"};
  std::vector<std::string> walked;
  QWidget* at = &w.edtSrh;
  do {
    const std::string name = at->objectName().toStdString();
    // The chain also holds panes and other widgets that are not in the list, so those are passed
    // over. Hidden buttons are in it as well, which is why btnCallScript and btnGetFormData are
    // expected although the Tab key would skip them.
    if (std::find(expected.begin(), expected.end(), name) != expected.end()) walked.push_back(name);
    // The chain is a ring, so the walk starts before the test for edtSrh and ends on coming round
    // to it. A missing control therefore gives a short list and a failed comparison, not an
    // endless loop.
    at = at->nextInFocusChain();
  } while (at != &w.edtSrh && walked.size() < expected.size());
  EXPECT_EQ(walked, expected);
}

}  // namespace
}  // namespace windowtest
