// How a search in the window ends, on the test double: the runner of
// `harvester run` tells why in its words (a site that does not answer, a
// wrong account, a page that never finishes, a page too large to read), the
// window adds one end line with the search's counts, and an error box for
// what must be fixed before any search can work.
#include <QTest>

#include "WindowTestSupport.h"

namespace {

using namespace windowtest;

const std::string kEndLine = "keyword \"\xEA\xBD\x83\xEB\x82\xA8\": ";  // 꽃남

enum class Ending {
  kSiteRefuses,
  kWrongAccount,
  kPageNeverFinishes,
  kPageTooLarge,
  kOperatorStops
};

struct EndingCase {
  const char* name;
  Ending ending;
  const char* why;  // the start of the runner's line, after "harvester: "; null: none
  const char* end;  // in the end line, after the counts
  bool box;         // the runner's line also in an error box
};

void PrintTo(const EndingCase& c, std::ostream* os) {
  *os << c.name;
}

class SearchEndTest : public WindowTest, public ::testing::WithParamInterface<EndingCase> {
 protected:
  // The site's home page with the login form in its frame "main", whose
  // script submits the login into nothing: the site does not answer it.
  void ServeLoginThatLeadsNowhere() {
    auto home = fakes::FakeDocument::Create();
    auto main = home->AddFrame("main");
    main->Input("userid");
    main->Input("passwd", "password");
    main->Script("chkLoginSubmit", [] {});
    Browser().topDocument = home;
    Browser().OnNavigateComplete2("top", kSiteRoot);
    Browser().OnDocumentComplete("top", kSiteRoot);
  }
  int Count(const std::string& start) {
    int n = 0;
    for (const std::string& line : PaneLines(window->mmURL)) n += line.rfind(start, 0) == 0;
    return n;
  }
};

TEST_P(SearchEndTest, IsToldOnceInTheRunsWordsWithTheSearchsCounts) {
  const EndingCase& c = GetParam();
  run::RunOptions settings = Settings();
  settings.pageTimeoutMs = 300;
  settings.retries = 0;
  ui::MainWindow& w = Open(Options(settings));
  w.btnAuto.click();
  Pump();
  ASSERT_TRUE(w.searching());
  switch (c.ending) {
    case Ending::kSiteRefuses:
      browsers.current->OnDocumentFailed(
          browser::DocumentFailure{.url = kSiteRoot, .what = "net::ERR_CONNECTION_REFUSED"});
      break;
    case Ending::kWrongAccount:
      ServeLoginThatLeadsNowhere();
      break;
    case Ending::kPageNeverFinishes:
      browsers.current->loading = true;
      break;
    case Ending::kPageTooLarge:
      // The result page came, and its reading was refused for its size.
      Browser().OnDocumentComplete("main", kSiteRoot + "zorvik/search.jsp?qry=x");
      browsers.current->tooLarge = "the browser's answer was 3 MB, larger than the limit of 1 MB";
      nStep = STEP_SAVE;
      break;
    case Ending::kOperatorStops:
      QTest::mouseClick(&w.Button8, Qt::LeftButton);
      // Said before the click has returned.
      EXPECT_EQ(Count(kEndLine), 1);
      break;
  }
  ASSERT_TRUE(PumpUntil([&] { return Count(kEndLine) > 0; })) << PaneLines(w.mmURL).back();
  Pump();
  EXPECT_EQ(Count(kEndLine), 1);
  EXPECT_EQ(Count("harvester:"), c.why ? 1 : 0);
  if (c.why) {
    EXPECT_EQ(Count("harvester: " + std::string(c.why)), 1);
  }
  const std::string end = PaneLines(w.mmURL).back();
  EXPECT_EQ(end.rfind(kEndLine + "0 pages, 0 rows, 0 snapshots, ", 0), 0u) << end;
  EXPECT_NE(end.find(c.end), std::string::npos) << end;
  EXPECT_FALSE(w.searching());
  if (c.box) {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(c.why, 0), 0u) << errors[0];
  } else {
    EXPECT_TRUE(errors.empty()) << errors.front();
  }
  for (const std::string& line : PaneLines(w.mmURL)) {
    EXPECT_EQ(line.find("s3cret-PW"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Window, SearchEndTest,
    ::testing::Values(
        EndingCase{"SiteRefuses", Ending::kSiteRefuses,
                   "the site http://site.test/ did not answer for its home page "
                   "(net::ERR_CONNECTION_REFUSED)",
                   "rested at step 10 (home page requested), FAILED (exit 4)", true},
        EndingCase{"WrongAccount", Ending::kWrongAccount,
                   "the run rested at the login (step 20) before any result page",
                   "rested at step 20 (login submitted), FAILED (exit 5)", true},
        EndingCase{"PageNeverFinishes", Ending::kPageNeverFinishes,
                   "the site http://site.test/ did not finish loading a page within 300 ms",
                   "FAILED (exit 1)", false},
        EndingCase{"PageTooLarge", Ending::kPageTooLarge,
                   "the page http://site.test/zorvik/search.jsp?qry=x is too large to read: the "
                   "browser's answer was 3 MB",
                   "stopped at page 1, FAILED (exit 1)", false},
        EndingCase{"OperatorStops", Ending::kOperatorStops, nullptr, "rested at step 60 (stopped)",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// "검색" while a search runs: the one in hand ends as stopped, said once,
// and the new one starts.
TEST_F(WindowTest, SearchWhileOneRunsEndsItAndStartsAnother) {
  ui::MainWindow& w = Open();
  w.btnAuto.click();
  Pump();
  ASSERT_TRUE(w.searching());
  w.btnAuto.click();
  Pump();
  int ends = 0;
  for (const std::string& line : PaneLines(w.mmURL)) ends += line.rfind("keyword \"", 0) == 0;
  EXPECT_EQ(ends, 1);
  EXPECT_NE(PaneLines(w.mmURL).back().find("rested at step 60 (stopped)"), std::string::npos);
  EXPECT_TRUE(w.searching());
  EXPECT_EQ(Browser().navigations, (std::vector<std::string>{kSiteRoot, kSiteRoot}));
}

// A snapshot folder that cannot take pictures is told when the window opens
// and refuses every search until it can, as `harvester run` refuses to start.
TEST_F(WindowTest, AMissingSnapshotFolderIsToldAtOpenAndBeforeEachSearch) {
  run::RunOptions settings = Settings();
  settings.snapshotDir = work.path() / "no-such-folder";
  ui::MainWindow& w = Open(Options(settings));
  const std::string told = "harvester: the snapshot folder " + settings.snapshotDir.string() +
                           " does not exist; create it or give another with --snapshot-dir DIR";
  EXPECT_EQ(PaneLines(w.mmURL), (std::vector<std::string>{"mmURL", told}));
  ASSERT_EQ(errors.size(), 1u);

  for (QPushButton* search : {&w.btnAuto, &w.btnMain}) {
    search->click();
    Pump();
  }
  EXPECT_EQ(PaneLines(w.mmURL), (std::vector<std::string>{"mmURL", told, told, told}));
  EXPECT_EQ(errors.size(), 3u);
  EXPECT_TRUE(Browser().navigations.empty());
  EXPECT_FALSE(w.searching());

  std::filesystem::create_directories(settings.snapshotDir);
  w.btnAuto.click();
  Pump();
  EXPECT_EQ(Browser().navigations, std::vector<std::string>{kSiteRoot});
  EXPECT_TRUE(w.searching());
}

// A drag brings many sizes in one turn of the loop: the page is resized to
// each, and one fresh frame follows.
TEST_F(WindowTest, AResizeAsksTheBrowserForOneFreshFrame) {
  ui::MainWindow& w = Open();
  Pump();
  const int before = browsers.current->refreshes;
  w.resize(w.width() + 40, w.height());
  w.resize(w.width() + 40, w.height() + 20);
  EXPECT_EQ(Browser().sizes.back(), std::make_pair(w.WebBrowser.width(), w.WebBrowser.height()));
  Pump();
  EXPECT_EQ(browsers.current->refreshes, before + 1);
}

}  // namespace
