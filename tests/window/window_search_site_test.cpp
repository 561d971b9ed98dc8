// The window's searches against a real headless Chromium and the demo site:
// every search goes through the runner of `harvester run`, with its retries
// and new logins, and ends in one line on the log pane that tells how, with
// the search's own counts. The cases differ in how the site behaves and in
// what the operator does meanwhile.
#include <signal.h>

#include <QTest>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>

#include "WindowTestSupport.h"
#include "archive/Sqlite.h"
#include "browser/cdp/ChromiumHost.h"
#include "site/DemoSite.h"
#include "util/UtcClock.h"

namespace windowtest {
namespace {

using namespace std::chrono_literals;

const std::string kKeyword = "\xEA\xBD\x83\xEB\x82\xA8";  // 꽃남, the window's keyword at start
const std::string kEndLine = "keyword \"" + kKeyword + "\": ";
const std::string kDone = "rested at step 50 (no further \"\xEB\x8B\xA4\xEC\x9D\x8C\" page)";
const std::string kPassword = "Pw-window-search-7c1e";

class SiteSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    text::SetEncoding(text::Encoding::Cp949);
    nStep = 0;
    pTopDisp.reset();
  }
  void TearDown() override {
    window.reset();
    Pump();
  }

  site::DemoSite& StartSite(site::SiteFaults faults = {}, int slowMs = 0,
                            const std::string& password = kPassword) {
    site::DemoSiteOptions options;
    options.userId = "window-user";
    options.password = password;
    options.faults = std::move(faults);
    options.slowMs = slowMs;
    site = std::make_unique<site::DemoSite>(options);
    if (!site->Start()) throw std::runtime_error(site->error());
    return *site;
  }

  run::RunOptions Settings() {
    run::RunOptions options;
    options.site = site->rootUrl();
    options.user = "window-user";
    options.password = kPassword;
    options.snapshotDir = work.path() / "shots";
    std::filesystem::create_directories(options.snapshotDir);
    options.delayMs = 200;
    return options;
  }

  ui::MainWindow& Open(const run::RunOptions& options) {
    window = std::make_unique<ui::MainWindow>(ui::WindowOptionsFor(options, util::UtcNow),
                                              browser::cdp::StartChromium);
    window->errorBox().present = [this](const QString& text) {
      errors.push_back(text.toStdString());
    };
    window->show();
    Pump();
    if (!window->browserHost()) throw std::runtime_error("no browser: " + Errors());
    return *window;
  }

  std::string Errors() const {
    std::string all;
    for (const std::string& e : errors) all += e + "\n";
    return all;
  }

  // The pane's lines from the `from`-th on.
  std::vector<std::string> Lines(std::size_t from = 0) const {
    std::vector<std::string> lines = PaneLines(window->mmURL);
    lines.erase(lines.begin(), lines.begin() + std::min(from, lines.size()));
    return lines;
  }
  int CountLines(const std::string& start, std::size_t from = 0) const {
    int n = 0;
    for (const std::string& line : Lines(from)) n += line.rfind(start, 0) == 0;
    return n;
  }
  std::string Pane() const {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }
  bool Has(const std::string& part) const { return Pane().find(part) != std::string::npos; }

  // Presses "검색" and runs the loop until its search has ended.
  void SearchToItsEnd(QPushButton& button, std::chrono::seconds limit = 90s) {
    const int endsBefore = CountLines(kEndLine);
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return CountLines(kEndLine) > endsBefore; }, limit))
        << "no end line; the pane:\n"
        << Pane();
    Pump();
  }

  int RowsWritten() const {
    std::ifstream in(work.path() / "Result.txt", std::ios::binary);
    int rows = 0;
    for (std::string line; std::getline(in, line);) rows++;
    return rows;
  }
  int AllRows() const { return static_cast<int>(site->catalogue().Search(kKeyword).size()); }
  int Requests(const std::string& start) const {
    int n = 0;
    for (const std::string& entry : site->AccessLog()) n += entry.find(start) != std::string::npos;
    return n;
  }

  fakes::ScopedWorkDir work;
  std::unique_ptr<site::DemoSite> site;
  std::vector<std::string> errors;
  std::unique_ptr<ui::MainWindow> window;
};

struct SiteMode {
  const char* name;
  site::SiteFaults faults;
  int slowMs = 0;
  int pageTimeoutMs = 60000;
  // Expected:
  int rows = -1;                    // in Result.txt; -1: every row of the keyword
  std::vector<std::string> said{};  // lines the search says on the way, each once
  std::string failure{};            // the start of its one "harvester:" line; empty: none
  std::string end{};                // in its end line, after the counts
  friend void PrintTo(const SiteMode& m, std::ostream* os) { *os << m.name; }
};

class SiteModeTest : public SiteSearchTest, public ::testing::WithParamInterface<SiteMode> {};

TEST_P(SiteModeTest, SearchIsTheRunsWithItsRetriesNewLoginsAndOneEndLine) {
  const SiteMode& m = GetParam();
  StartSite(m.faults, m.slowMs);
  run::RunOptions options = Settings();
  options.pageTimeoutMs = m.pageTimeoutMs;
  ui::MainWindow& w = Open(options);
  SearchToItsEnd(w.btnAuto);
  // HARVESTER_SESSION_SHOT=FILE also saves the window as the search of the
  // site that ends the session left it (the second picture in the README).
  if (const char* shot = std::getenv("HARVESTER_SESSION_SHOT");
      shot && std::string_view(m.name) == "EndsTheSessionAfterTwoPages") {
    w.grab().save(QString::fromStdString(shot));
  }

  const int rows = m.rows < 0 ? AllRows() : m.rows;
  EXPECT_EQ(RowsWritten(), rows);
  for (const std::string& line : m.said) {
    int seen = 0;
    for (const std::string& l : Lines()) seen += l.find(line) != std::string::npos;
    EXPECT_EQ(seen, 1) << line << "\n" << Pane();
  }
  ASSERT_EQ(CountLines("harvester:"), m.failure.empty() ? 0 : 1) << Pane();
  if (!m.failure.empty()) {
    EXPECT_EQ(CountLines("harvester: " + m.failure), 1) << Pane();
  }
  // One end, with the search's own counts, said last.
  ASSERT_EQ(CountLines(kEndLine), 1) << Pane();
  const std::string end = Lines().back();
  EXPECT_EQ(end.rfind(kEndLine, 0), 0u) << Pane();
  // The pages those rows came from, each once, however often the search
  // went over one again to reach the next.
  const int pages = rows <= 10 ? 1 : 1 + (rows - 10 + 19) / 20;
  EXPECT_NE(end.find(": " + std::to_string(pages) + " pages, " + std::to_string(rows) + " rows, "),
            std::string::npos)
      << end;
  EXPECT_NE(end.find(m.end), std::string::npos) << end;
  EXPECT_EQ(end.find("FAILED") != std::string::npos, !m.failure.empty()) << end;
  EXPECT_FALSE(w.searching());
  EXPECT_EQ(Pane().find(kPassword), std::string::npos);
}

const std::string kSite = "the site http://127.0.0.1:";

INSTANTIATE_TEST_SUITE_P(
    Window, SiteModeTest,
    ::testing::Values(
        SiteMode{.name = "EndsTheSessionAfterTwoPages",
                 .faults = {.sessionPages = 2},
                 .said = {"page 3: the site ended the session; logging in again (1 of 3)"},
                 .end = kDone},
        SiteMode{.name = "Answers500Once",
                 .faults = {.failOnce = {2}, .failOnceStatus = 500},
                 .said = {"page 2: HTTP 500, trying again in 1 s (1 of 2)"},
                 .end = kDone},
        SiteMode{.name = "HangsOnceAtPage2",
                 // The second page's renderer hangs for good: the search goes
                 // on in a fresh page, passing the first page again.
                 .faults = {.hangOnce = {2}},
                 .pageTimeoutMs = 5000,
                 .said = {"page 2: not loaded within 5000 ms, trying again in 1 s (1 of 2)"},
                 .end = kDone},
        SiteMode{.name = "Answers500ForGood",
                 .faults = {.errorFromPage = 2},
                 .rows = 10,
                 .said = {"page 2: HTTP 500, trying again in 1 s (1 of 2)",
                          "page 2: HTTP 500, trying again in 2 s (2 of 2)"},
                 .failure = kSite,
                 .end = "FAILED (exit 1)"},
        SiteMode{.name = "KeepsEndingTheSession",
                 .faults = {.sessionPages = 1},
                 .rows = 10,
                 .said = {"logging in again (3 of 3)"},
                 .failure = kSite,
                 .end = "FAILED (exit 1)"},
        SiteMode{.name = "NeverFinishesPage2",
                 // Far beyond the time-out; the site's stop cuts it short.
                 .faults = {.slowFromPage = 2},
                 .slowMs = 60000,
                 .pageTimeoutMs = 1500,
                 .rows = 10,
                 .said = {"not loaded within 1500 ms, trying again in 1 s (1 of 2)",
                          "not loaded within 1500 ms, trying again in 2 s (2 of 2)"},
                 .failure = kSite,
                 .end = "FAILED (exit 1)"}),
    [](const ::testing::TestParamInfo<SiteMode>& info) { return std::string(info.param.name); });

// "조회중지" with nothing running changes nothing that matters: the next
// "검색" goes to the home page, logs in and harvests every row.
TEST_F(SiteSearchTest, StopWithNothingRunningThenSearchHarvestsEverything) {
  StartSite();
  ui::MainWindow& w = Open(Settings());
  QTest::mouseClick(&w.Button8, Qt::LeftButton);
  Pump();
  EXPECT_EQ(CountLines("\xEC\xA1\xB0\xED\x9A\x8C\xEC\xA4\x91\xEC\xA7\x80: no search is running"), 1)
      << Pane();
  EXPECT_EQ(CountLines(kEndLine), 0) << Pane();

  SearchToItsEnd(w.btnAuto);
  EXPECT_EQ(RowsWritten(), AllRows());
  EXPECT_NE(Lines().back().find(kDone), std::string::npos) << Pane();
  EXPECT_EQ(CountLines("harvester:"), 0) << Pane();
  EXPECT_TRUE(errors.empty()) << Errors();
}

// A wrong account is told as one, search after search: each "검색" goes back
// to the home page and tries the login again, instead of searching from the
// login form and blaming the site.
TEST_F(SiteSearchTest, WrongAccountThenSearchTriesTheLoginAgainAndSaysSo) {
  StartSite({}, 0, "the-site-password");
  ui::MainWindow& w = Open(Settings());
  const std::string wrong = "harvester: the run rested at the login (step 20)";
  for (int search = 1; search <= 2; ++search) {
    SCOPED_TRACE(search);
    SearchToItsEnd(w.btnAuto);
    EXPECT_EQ(Requests("POST /login.jsp"), search);
    EXPECT_EQ(CountLines(wrong), search) << Pane();
    EXPECT_EQ(CountLines("harvester:"), search) << Pane();
    ASSERT_EQ(errors.size(), static_cast<std::size_t>(search)) << Errors();
    EXPECT_NE(errors.back().find("check the user id and password"), std::string::npos);
  }
  EXPECT_EQ(RowsWritten(), 0);
}

// "조회중지" while a page hangs is acknowledged before the click returns: the
// search's end line is there, with what it harvested, and nothing more is.
TEST_F(SiteSearchTest, StopWhileAPageHangsEndsTheSearchAtOnce) {
  StartSite({.slowFromPage = 2}, 60000);
  run::RunOptions options = Settings();
  options.pageTimeoutMs = 600000;
  ui::MainWindow& w = Open(options);
  QTest::mouseClick(&w.btnAuto, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return site->resultPagesRequested() >= 2; }, 60s)) << Pane();
  ASSERT_TRUE(w.searching());

  QTest::mouseClick(&w.Button8, Qt::LeftButton);
  ASSERT_EQ(CountLines(kEndLine), 1) << Pane();
  EXPECT_EQ(Lines().back().rfind(kEndLine + "1 pages, 10 rows, ", 0), 0u) << Pane();
  EXPECT_NE(Lines().back().find("rested at step 60 (stopped)"), std::string::npos) << Pane();
  EXPECT_FALSE(w.searching());
  EXPECT_EQ(nStep, STEP_STOP);
  Pump();
  EXPECT_EQ(CountLines(kEndLine), 1) << Pane();
  EXPECT_EQ(RowsWritten(), 10);
  EXPECT_TRUE(errors.empty()) << Errors();
}

// "조회중지" on a page whose renderer hangs for good (a script that never
// ends), then "검색": as after a stop on a healthy site, the search starts at
// once, in a fresh page, and harvests every row; nothing is asked of the
// renderer that hangs, and no page is blamed. Only the stop ends the first
// search, and the page time-out is far beyond the test's: nothing waits one
// out.
TEST_F(SiteSearchTest, StopOnAPageThatHangsThenSearchHarvestsInAFreshPage) {
  StartSite({.hangOnce = {2}});
  run::RunOptions options = Settings();
  options.pageTimeoutMs = 600000;
  ui::MainWindow& w = Open(options);
  // The result pages whose documents the browser has taken: the script runs
  // as the second one is read.
  browser::WebBrowser& control = w.browserHost()->Browser();
  auto shown = std::make_shared<int>(0);
  control.OnNavigateComplete2 = [shown, inner = control.OnNavigateComplete2](
                                    const browser::BrowserObjectId& id, const std::string& url) {
    if (url.find("zorvik/search.jsp") != std::string::npos) ++*shown;
    if (inner) inner(id, url);
  };
  QTest::mouseClick(&w.btnAuto, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return *shown >= 2; }, 60s)) << Pane();
  ASSERT_TRUE(w.searching());
  QTest::mouseClick(&w.Button8, Qt::LeftButton);
  ASSERT_EQ(CountLines(kEndLine), 1) << Pane();
  EXPECT_NE(Lines().back().find("rested at step 60 (stopped)"), std::string::npos) << Pane();
  ASSERT_EQ(RowsWritten(), 10);

  SearchToItsEnd(w.btnAuto, 60s);
  const int rows = AllRows();
  const int pages = rows <= 10 ? 1 : 1 + (rows - 10 + 19) / 20;
  const std::string end = Lines().back();
  EXPECT_EQ(
      end.rfind(kEndLine + std::to_string(pages) + " pages, " + std::to_string(rows) + " rows, ",
                0),
      0u)
      << Pane();
  EXPECT_NE(end.find(kDone), std::string::npos) << Pane();
  EXPECT_EQ(RowsWritten(), 10 + rows);
  EXPECT_EQ(CountLines("harvester:"), 0) << Pane();
  EXPECT_EQ(Pane().find("not loaded within"), std::string::npos) << Pane();
  EXPECT_TRUE(errors.empty()) << Errors();
}

// A link followed in the browser area takes the search off its result pages:
// said once, with the rows harvested before; the page it went to is not
// harvested as a result page.
TEST_F(SiteSearchTest, ALinkFollowedMidSearchEndsItSayingWhere) {
  // Page 2 takes its time, so that page 1 is on show when the link is
  // followed.
  StartSite({.slowFromPage = 2}, 4000);
  ui::MainWindow& w = Open(Settings());
  QTest::mouseClick(&w.btnAuto, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return site->resultPagesRequested() >= 2; }, 60s)) << Pane();

  // The operator clicks the first title of page 1.
  ASSERT_NE(w.form().pMainDoc, nullptr);
  auto all = w.form().pMainDoc->get_all();
  ASSERT_NE(all, nullptr);
  bool clicked = false;
  for (std::int32_t i = 0; i < all->get_length().value_or(0) && !clicked; ++i) {
    auto node = all->item(i);
    auto anchor = node ? node->QueryAnchor() : nullptr;
    auto href = anchor ? anchor->get_href() : std::nullopt;
    if (!href || href->find("zorvik/view.jsp") == std::string::npos) continue;
    clicked = node->QueryElement()->click();
  }
  ASSERT_TRUE(clicked);
  ASSERT_TRUE(PumpUntil([&] { return CountLines(kEndLine) > 0; }, 60s)) << Pane();
  Pump();

  EXPECT_EQ(CountLines("harvester: the search for \"" + kKeyword +
                       "\" left its result pages after 1 pages: frame \"main\" shows " +
                       site->rootUrl() + "zorvik/view.jsp?id="),
            1)
      << Pane();
  EXPECT_EQ(CountLines("harvester:"), 1) << Pane();
  EXPECT_EQ(Lines().back().rfind(kEndLine + "1 pages, 10 rows, ", 0), 0u) << Pane();
  EXPECT_EQ(RowsWritten(), 10);
  EXPECT_TRUE(errors.empty()) << Errors();
}

// The browser's processes, children of this test: the window started it.
std::vector<pid_t> BrowserProcesses() {
  std::vector<pid_t> found;
  std::ifstream children("/proc/self/task/" + std::to_string(::getpid()) + "/children");
  for (pid_t pid; children >> pid;) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string command((std::istreambuf_iterator<char>(cmdline)), {});
    if (command.find("--remote-debugging-pipe") != std::string::npos) found.push_back(pid);
  }
  return found;
}

// A browser killed mid-search: said on the pane as well as in a box, the
// search ends with what it had, the browser area no longer shows its page,
// and the next "검색" starts a new browser.
TEST_F(SiteSearchTest, ABrowserKilledMidSearchIsToldAndTheAreaShowsItGone) {
  StartSite({.slowFromPage = 2}, 30000);
  ui::MainWindow& w = Open(Settings());
  QTest::mouseClick(&w.btnAuto, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return site->resultPagesRequested() >= 2; }, 60s)) << Pane();
  const std::vector<pid_t> browser = BrowserProcesses();
  ASSERT_EQ(browser.size(), 1u);
  ASSERT_EQ(::kill(browser.front(), SIGKILL), 0);

  ASSERT_TRUE(PumpUntil([&] { return CountLines(kEndLine) > 0; }, 60s)) << Pane();
  Pump();
  EXPECT_EQ(CountLines("harvester: the browser"), 1) << Pane();
  EXPECT_EQ(CountLines("harvester:"), 1) << Pane();
  EXPECT_EQ(Lines().back().rfind(kEndLine + "1 pages, 10 rows, ", 0), 0u) << Pane();
  EXPECT_NE(Lines().back().find("FAILED (exit 1)"), std::string::npos) << Pane();
  ASSERT_EQ(errors.size(), 1u) << Errors();
  EXPECT_TRUE(w.WebBrowser.frame().isNull());
  EXPECT_FALSE(w.WebBrowser.gone().isEmpty());
  EXPECT_EQ(RowsWritten(), 10);

  QTest::mouseClick(&w.btnAuto, Qt::LeftButton);
  Pump();
  EXPECT_TRUE(w.searching());
  EXPECT_TRUE(w.WebBrowser.gone().isEmpty());
  const std::vector<pid_t> next = BrowserProcesses();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(next.front(), browser.front());
}

// A page the operator brings up by hand after a search has ended (a keyword
// typed into the page's own search form) is harvested as the form always
// did, and watched as a search of its own, with its own end line and counts.
TEST_F(SiteSearchTest, AResultPageBroughtUpByHandIsASearchOfItsOwn) {
  StartSite();
  ui::MainWindow& w = Open(Settings());
  SearchToItsEnd(w.btnAuto);
  ASSERT_EQ(RowsWritten(), AllRows());

  ASSERT_NE(w.form().pMainDoc, nullptr);
  auto all = w.form().pMainDoc->get_all();
  ASSERT_NE(all, nullptr);
  bool typed = false, submitted = false;
  for (std::int32_t i = 0; i < all->get_length().value_or(0); ++i) {
    auto node = all->item(i);
    if (!node) continue;
    if (auto input = node->QueryInput(); input && input->get_name() == "qry") {
      typed = input->put_value(kKeyword);
    } else if (auto anchor = node->QueryAnchor();
               typed && anchor && anchor->get_href() == "javascript:qrychk();") {
      submitted = node->QueryElement()->click();
      break;
    }
  }
  ASSERT_TRUE(submitted);
  ASSERT_TRUE(PumpUntil([&] { return CountLines(kEndLine) == 2; }, 90s)) << Pane();
  Pump();
  EXPECT_EQ(RowsWritten(), 2 * AllRows());
  EXPECT_EQ(Lines().back().rfind(kEndLine + "3 pages, " + std::to_string(AllRows()) + " rows, ", 0),
            0u)
      << Pane();
  EXPECT_NE(Lines().back().find(kDone), std::string::npos) << Pane();
  EXPECT_EQ(CountLines("harvester:"), 0) << Pane();
}

// With an archive (archive = FILE), each search of the window is a run of
// its own in it, with its search, rows and pictures, and its end line says
// how many of its rows the archive had not seen before: all at first, none
// when searched again, the uploads once the site lists them; and how many
// the search before listed and it does not: the files taken down. Without
// one the window says nothing of new or gone rows.
struct ArchiveSearch {
  int uploads = 0;    // the site lists this many uploads from this search on
  int takedowns = 0;  // and lists each listing without its first N items
  // New rows its end line tells; kEveryRow: each row it lists; none: no
  // word of new rows.
  std::optional<int> newRows;
  int goneRows = 0;  // told beside the new rows
};
constexpr int kEveryRow = -1;

struct ArchiveCase {
  const char* name;
  bool archive;
  std::vector<ArchiveSearch> searches;
  friend void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }
};

class WindowArchiveTest : public SiteSearchTest, public ::testing::WithParamInterface<ArchiveCase> {
 protected:
  std::filesystem::path Archive() const { return work.path() / "runs.db"; }
  std::int64_t Query(const std::string& sql) const {
    archive::Database db(Archive(), archive::Database::Mode::kReadWrite);
    return db.QueryInt(sql);
  }
  std::string Text(const std::string& sql) const {
    archive::Database db(Archive(), archive::Database::Mode::kReadWrite);
    archive::Statement query(db, sql);
    return query.Step() ? query.Text(0) : "(no row)";
  }
  int Pictures() const {
    int n = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work.path() / "shots")) {
      n += entry.is_regular_file() && entry.path().extension() == ".jpg";
    }
    return n;
  }
};

TEST_P(WindowArchiveTest, EachSearchIsARunAndItsEndLineTellsItsNewRows) {
  const ArchiveCase& c = GetParam();
  StartSite();
  run::RunOptions options = Settings();
  if (c.archive) options.archive = Archive();
  ui::MainWindow& w = Open(options);
  for (std::size_t i = 0; i < c.searches.size(); ++i) {
    const ArchiveSearch& step = c.searches[i];
    SCOPED_TRACE("search " + std::to_string(i + 1));
    site->SetUploads(step.uploads);
    site->SetTakedowns(step.takedowns);
    const std::size_t listed =
        site->catalogue().Listing(kKeyword, step.uploads, step.takedowns).size();
    const int picturesBefore = Pictures();
    const std::size_t linesBefore = Lines().size();
    SearchToItsEnd(w.btnAuto);

    std::string counts = " " + std::to_string(listed) + " rows";
    std::string endCounts = counts;
    if (step.newRows) {
      const std::size_t told = *step.newRows == kEveryRow ? listed : *step.newRows;
      counts += " (" + std::to_string(told) + " new)";
      endCounts +=
          " (" + std::to_string(told) + " new, " + std::to_string(step.goneRows) + " gone)";
    }
    const std::vector<std::string> said = Lines(linesBefore);
    // Its last page's progress line counts as its end line does.
    std::string lastPage;
    for (const std::string& line : said) {
      if (line.rfind("page ", 0) == 0) lastPage = line;
    }
    EXPECT_NE(lastPage.find(counts + ", "), std::string::npos) << Pane();
    const std::string& end = said.back();
    EXPECT_EQ(end.rfind(kEndLine, 0), 0u) << Pane();
    EXPECT_NE(end.find(endCounts + ", "), std::string::npos) << end;
    EXPECT_NE(end.find(kDone), std::string::npos) << end;
    if (!c.archive) continue;

    // The search's run, its search, rows and pictures.
    const std::string run = "(SELECT max(id) FROM runs)";
    const std::string search = "(SELECT id FROM searches WHERE run = " + run + ")";
    EXPECT_EQ(Query("SELECT count(*) FROM runs"), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(Text("SELECT site FROM runs WHERE id = " + run), site->rootUrl());
    EXPECT_EQ(Text("SELECT folder FROM runs WHERE id = " + run), work.path().string());
    EXPECT_EQ(Text("SELECT keywords FROM runs WHERE id = " + run), "[\"" + kKeyword + "\"]");
    EXPECT_EQ(Text("SELECT outcome || ' ' || exit_code FROM runs WHERE id = " + run), "done 0");
    EXPECT_EQ(Query("SELECT count(*) FROM searches WHERE run = " + run), 1);
    EXPECT_EQ(Text("SELECT keyword || ' ' || outcome FROM searches WHERE id = " + search),
              kKeyword + " done");
    EXPECT_EQ(Query("SELECT count(*) FROM rows WHERE search = " + search),
              static_cast<std::int64_t>(listed));
    EXPECT_EQ(Query("SELECT count(*) FROM pictures WHERE search = " + search),
              Pictures() - picturesBefore);
    EXPECT_EQ(Query("SELECT coalesce(sum(new), 0) FROM rows WHERE search = " + search),
              Query("SELECT count(*) FROM identities WHERE first_run = " + run));
    // Each listing holds the one before but for the files taken down: every
    // row the site ever listed is listed now, or was taken down.
    EXPECT_EQ(Query("SELECT count(*) FROM identities"),
              static_cast<std::int64_t>(listed) + step.takedowns);
  }
  const std::string pane = Pane();
  EXPECT_EQ(pane.find(" new)") != std::string::npos, c.archive) << pane;
  EXPECT_EQ(pane.find(kPassword), std::string::npos);
  w.close();
  if (!c.archive) {
    EXPECT_FALSE(std::filesystem::exists(Archive()));
    return;
  }
  // Every run has its end once the window is closed, and none holds the
  // password.
  EXPECT_EQ(Query("SELECT count(*) FROM runs WHERE ended IS NULL"), 0);
  window.reset();
  for (const char* part : {"", "-wal"}) {
    EXPECT_EQ(fakes::ReadFile(Archive().string() + part).find(kPassword), std::string::npos)
        << part;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Window, WindowArchiveTest,
    ::testing::Values(
        ArchiveCase{.name = "Archived",
                    .archive = true,
                    .searches = {{.uploads = 0, .newRows = kEveryRow},
                                 {.uploads = 0, .newRows = 0},
                                 {.uploads = 2, .newRows = 2},
                                 {.uploads = 2, .takedowns = 3, .newRows = 0, .goneRows = 3}}},
        ArchiveCase{.name = "NotArchived",
                    .archive = false,
                    .searches = {{.uploads = 0, .newRows = std::nullopt},
                                 {.uploads = 2, .newRows = std::nullopt}}}),
    [](const ::testing::TestParamInfo<ArchiveCase>& info) { return std::string(info.param.name); });

// The live view after a resize: a page at rest may send no frame of the new
// size for seconds, so the window asks for one (see the test double's
// AResizeAsksTheBrowserForOneFreshFrame), and the browser hands it over
// before the call returns.
TEST_F(SiteSearchTest, AFreshFrameIsOfTheNewSizeAndComesAtOnce) {
  StartSite();
  ui::MainWindow& w = Open(Settings());
  browser::BrowserHost& host = *w.browserHost();
  ASSERT_TRUE(host.Browser().Navigate(site->rootUrl()));
  ASSERT_TRUE(PumpUntil([&] { return w.WebBrowser.frame().size() == w.WebBrowser.size(); }, 30s));
  w.resize(w.width() + 120, w.height() + 60);
  Pump();
  const QSize area = w.WebBrowser.size();
  ASSERT_EQ(std::make_pair(host.Browser().Width(), host.Browser().Height()),
            std::make_pair(area.width(), area.height()));
  const qint64 shown = w.WebBrowser.frame().cacheKey();

  host.RefreshFrame();
  EXPECT_NE(w.WebBrowser.frame().cacheKey(), shown);
  EXPECT_EQ(w.WebBrowser.frame().size(), area)
      << w.WebBrowser.frame().width() << "x" << w.WebBrowser.frame().height();
}

}  // namespace
}  // namespace windowtest
