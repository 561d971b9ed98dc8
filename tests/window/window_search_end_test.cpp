// How a search in the window ends, on the test double: the runner of
// `harvester run` tells why in its words (a site that does not answer, a
// wrong account, a page that never finishes, a page too large to read), the
// window adds one end line with the search's counts, and an error box for
// what must be fixed before any search can work.
#include <QTest>
#include <fstream>
#include <functional>

#include "WindowTestSupport.h"
#include "archive/Schema.h"
#include "archive/Sqlite.h"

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

// A page that is due bounds every call into it by its deadline: from the
// first look that finds it loading (then the page time-out ahead) until it
// comes, which frees the calls before any handler reads the page.
TEST_F(WindowTest, APageDueBoundsTheCallsIntoItUntilItComes) {
  run::RunOptions settings = Settings();
  settings.pageTimeoutMs = 60000;
  ui::MainWindow& w = Open(Options(settings));
  w.btnAuto.click();
  Pump();
  ASSERT_TRUE(w.searching());
  FakeBrowserHost& host = *browsers.current;
  EXPECT_FALSE(host.deadline);

  const auto before = std::chrono::steady_clock::now();
  host.loading = true;
  ASSERT_TRUE(PumpUntil([&] { return host.deadline.has_value(); }));
  const auto after = std::chrono::steady_clock::now();
  EXPECT_GE(*host.deadline, before + std::chrono::milliseconds(settings.pageTimeoutMs));
  EXPECT_LE(*host.deadline, after + std::chrono::milliseconds(settings.pageTimeoutMs));

  Browser().OnDocumentComplete("top", kSiteRoot);
  EXPECT_FALSE(host.deadline);
}

// The search after one that left its page loading (given up on, or stopped
// by the operator) starts in a fresh page from the home page: that page may
// hold its renderer for good. One that rested does not.
enum class LeftAs { kTimedOut, kStoppedLoading, kStoppedAtRest };

struct LeftPageCase {
  const char* name;
  LeftAs left;
  bool renewed;
  friend void PrintTo(const LeftPageCase& c, std::ostream* os) { *os << c.name; }
};

class LeftPageTest : public WindowTest, public ::testing::WithParamInterface<LeftPageCase> {};

TEST_P(LeftPageTest, TheNextSearchStartsInAFreshPageWhenThePageWasLeftLoading) {
  const LeftPageCase& c = GetParam();
  run::RunOptions settings = Settings();
  settings.pageTimeoutMs = 300;
  settings.retries = 0;
  ui::MainWindow& w = Open(Options(settings));
  w.btnAuto.click();
  Pump();
  ASSERT_TRUE(w.searching());
  FakeBrowserHost& host = *browsers.current;
  host.loading = c.left != LeftAs::kStoppedAtRest;
  if (c.left == LeftAs::kTimedOut) {
    ASSERT_TRUE(PumpUntil([&] { return !w.searching(); }));
    // Given up on, it stays due: calls into it are not let wait again.
    EXPECT_TRUE(host.deadline);
  } else {
    QTest::mouseClick(&w.Button8, Qt::LeftButton);
  }
  ASSERT_FALSE(w.searching());
  EXPECT_EQ(host.renewals, 0);

  Browser().navigations.clear();
  w.btnAuto.click();
  Pump();
  EXPECT_TRUE(w.searching());
  EXPECT_EQ(host.renewals, c.renewed ? 1 : 0);
  EXPECT_EQ(Browser().navigations, std::vector<std::string>{kSiteRoot});
  // The page searched in is not the one that was due.
  EXPECT_FALSE(host.deadline);
}

INSTANTIATE_TEST_SUITE_P(
    Window, LeftPageTest,
    ::testing::Values(LeftPageCase{"TimedOut", LeftAs::kTimedOut, true},
                      LeftPageCase{"StoppedWhileLoading", LeftAs::kStoppedLoading, true},
                      LeftPageCase{"StoppedAtRest", LeftAs::kStoppedAtRest, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A setting that keeps `harvester run` from starting (a snapshot folder that
// cannot take pictures, an archive that cannot be used) is told when the
// window opens and refuses every search until it is mended; the search after
// that records into the archive.
struct RefusedSetting {
  const char* name;
  std::function<void(run::RunOptions&)> spoil;  // paths are under the test's folder
  std::function<void()> mend;
  std::string told;  // the start of the line told, after "harvester: "
  friend void PrintTo(const RefusedSetting& c, std::ostream* os) { *os << c.name; }
};

class RefusedSettingTest : public WindowTest,
                           public ::testing::WithParamInterface<RefusedSetting> {};

TEST_P(RefusedSettingTest, IsToldAtOpenAndBeforeEachSearchUntilMended) {
  const RefusedSetting& c = GetParam();
  run::RunOptions settings = Settings();
  c.spoil(settings);
  ui::MainWindow& w = Open(Options(settings));
  const std::vector<std::string> opened = PaneLines(w.mmURL);
  ASSERT_EQ(opened.size(), 2u);
  const std::string told = opened[1];
  EXPECT_EQ(told.rfind("harvester: " + c.told, 0), 0u) << told;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ("harvester: " + errors[0], told);

  for (QPushButton* search : {&w.btnAuto, &w.btnMain}) {
    search->click();
    Pump();
  }
  EXPECT_EQ(PaneLines(w.mmURL), (std::vector<std::string>{"mmURL", told, told, told}));
  EXPECT_EQ(errors.size(), 3u);
  EXPECT_TRUE(Browser().navigations.empty());
  EXPECT_FALSE(w.searching());

  c.mend();
  w.btnAuto.click();
  Pump();
  EXPECT_EQ(Browser().navigations, std::vector<std::string>{kSiteRoot});
  EXPECT_TRUE(w.searching());
  if (settings.archive.empty()) return;
  archive::Database db(settings.archive, archive::Database::Mode::kReadWrite);
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM searches s JOIN runs r ON s.run = r.id "
                        "WHERE s.keyword = '\xEA\xBD\x83\xEB\x82\xA8' AND r.ended IS NULL"),
            1);
}

void WriteFile(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Window, RefusedSettingTest,
    ::testing::Values(
        RefusedSetting{
            .name = "SnapshotFolderMissing",
            .spoil = [](run::RunOptions& o) { o.snapshotDir = "no-such-folder"; },
            .mend = [] { std::filesystem::create_directory("no-such-folder"); },
            .told = "the snapshot folder no-such-folder does not exist; create it or give another "
                    "with --snapshot-dir DIR"},
        RefusedSetting{.name = "ArchiveNotSqlite",
                       .spoil =
                           [](run::RunOptions& o) {
                             o.archive = "runs.db";
                             WriteFile("runs.db", std::string(4096, 'x'));
                           },
                       .mend = [] { std::filesystem::remove("runs.db"); },
                       .told = "the archive runs.db is not a harvester archive ("},
        RefusedSetting{
            .name = "ArchiveOfANewerHarvester",
            .spoil =
                [](run::RunOptions& o) {
                  o.archive = "runs.db";
                  archive::Database("runs.db", archive::Database::Mode::kCreate)
                      .Execute("PRAGMA user_version = 99");
                },
            .mend = [] { std::filesystem::remove("runs.db"); },
            .told = "the archive runs.db was written by a newer harvester (archive version 99; "
                    "this one reads up to " +
                    std::to_string(archive::kSchemaVersion) + ")"},
        RefusedSetting{.name = "ArchiveFolderMissing",
                       .spoil = [](run::RunOptions& o) { o.archive = "no-such-folder/runs.db"; },
                       .mend = [] { std::filesystem::create_directory("no-such-folder"); },
                       .told = "the archive no-such-folder/runs.db cannot be opened ("}),
    [](const auto& info) { return std::string(info.param.name); });

// A search's run in the archive ends with it, however it ends: replaced by
// the next search, or cut short by the window's close.
TEST_F(WindowTest, ASearchsRunEndsWhenAnotherSearchOrTheCloseEndsIt) {
  run::RunOptions settings = Settings();
  settings.archive = "runs.db";
  ui::MainWindow& w = Open(Options(settings));
  for (int search = 1; search <= 2; ++search) {
    w.btnAuto.click();
    Pump();
    ASSERT_TRUE(w.searching());
  }
  w.close();
  ASSERT_FALSE(w.searching());
  int ends = 0;
  for (const std::string& line : PaneLines(w.mmURL)) {
    if (line.rfind(kEndLine, 0) != 0) continue;
    ends++;
    EXPECT_NE(line.find("rested at step 60 (stopped)"), std::string::npos) << line;
  }
  EXPECT_EQ(ends, 2);
  EXPECT_TRUE(errors.empty());
  archive::Database db("runs.db", archive::Database::Mode::kReadWrite);
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM runs r JOIN searches s ON s.run = r.id "
                        "WHERE r.ended IS NOT NULL AND r.outcome = 'done' AND s.outcome = 'done'"),
            2);
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM runs"), 2);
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
