// `harvester run` against a site that misbehaves in the middle of a run (a
// 500, a connection closed mid-page, a page that never comes, a "다음" that
// loops) and against hostile result pages. The run rests or ends with one
// message that names the site; the rows written before stay whole.
#include "HarvesterRunFixture.h"

namespace {

using namespace harvester_e2e;
namespace fs = std::filesystem;

using FaultsTest = HarvesterRunTest;

struct SiteFaultCase {
  const char* name;
  site::SiteFaults faults;
  int slowMs;
  std::vector<std::string> extra;
  std::string message;  // "{site}" stands for the faulty site's address
  friend void PrintTo(const SiteFaultCase& c, std::ostream* os) { *os << c.name; }
};

class SiteFaultTest : public HarvesterRunTest,
                      public ::testing::WithParamInterface<SiteFaultCase> {};

// Page 1 is whole; page 2 fails. What page 1 gave stays, and nothing else.
TEST_P(SiteFaultTest, EndsNamingTheSiteWithThePagesBeforeIntact) {
  const SiteFaultCase& c = GetParam();
  const auto faulty = StartSite(c.faults, c.slowMs);
  const auto r = Run(Argv(faulty->rootUrl(), kKeyword, c.extra));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string wanted = Fill(c.message, "{site}", faulty->rootUrl());
  EXPECT_NE(r.err.find(wanted), std::string::npos) << "missing \"" << wanted << "\" in\n" << r.err;
  EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 1) << r.err;
  // A 500 page is harvested as it stands (it has no rows); a page that never
  // came is not.
  EXPECT_NE(r.err.find(" pages, 10 rows, "), std::string::npos) << r.err;
  EXPECT_EQ(IntactRows(kKeyword), 10);
  EXPECT_GE(faulty->resultPagesRequested(), 2) << "the fault was never reached";
  ExpectNothingLeftBehind(r);
}

INSTANTIATE_TEST_SUITE_P(
    Site, SiteFaultTest,
    ::testing::Values(SiteFaultCase{"Answers500FromPage2",
                                    {.errorFromPage = 2},
                                    0,
                                    {},
                                    "the site {site} failed a page (HTTP 500)"},
                      SiteFaultCase{"ClosesTheConnectionMidPage2",
                                    {.dropFromPage = 2},
                                    0,
                                    {},
                                    "the site {site} failed a page (net::ERR_"},
                      SiteFaultCase{"Page2NeverComes",
                                    // Far beyond the time-out; the site's stop cuts it short.
                                    {.slowFromPage = 2},
                                    60000,
                                    {"--page-timeout-ms", "1500"},
                                    "the site {site} did not finish loading a page within 1500 ms "
                                    "(--page-timeout-ms)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A "다음" that loads its own page again: --max-pages ends it, Result.txt gets
// exactly what each harvest saved, and the progress lines show the loop.
TEST_F(FaultsTest, LoopingNextIsStoppedByMaxPagesAndShownOnTheProgressLines) {
  const auto looping = StartSite({.loopFromPage = 2});
  const auto r = Run(Argv(looping->rootUrl(), kKeyword, {"--max-pages", "5"}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 0) << r.err;
  const std::string notice = " \xE2\x80\x94 the site may be looping; --max-pages stops it";
  EXPECT_NE(r.err.find("page 2: 30 rows, 2 snapshots so far\n"), std::string::npos) << r.err;
  for (int page = 3; page <= 5; ++page) {
    const std::string line = "page " + std::to_string(page) + ": " +
                             std::to_string(page * 20 - 10) + " rows, " + std::to_string(page) +
                             " snapshots so far; same rows as " + "page " +
                             std::to_string(page - 1) + notice + "\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << r.err;
  }
  EXPECT_EQ(r.err.find("page 6:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("harvested 5 pages, 90 rows"), std::string::npos) << r.err;

  // Page 1 holds items 1-10; page 2 (the harvest asks for 20 a page) items
  // 11-30, and so does every page after it.
  const auto expected = ExpectedLines(kKeyword);
  ASSERT_GE(expected.size(), 30u);
  std::vector<std::string> wanted(expected.begin(), expected.begin() + 10);
  for (int repeat = 0; repeat < 4; ++repeat) {
    wanted.insert(wanted.end(), expected.begin() + 10, expected.begin() + 30);
  }
  EXPECT_EQ(WholeLines(), wanted);
  ExpectNothingLeftBehind(r);
}

// The lines a hostile page gives, worked out from its markup (site/FaultPages.cpp)
// by the parser's rules and the harvest's: cells upper-cased, FONT, B, DIV,
// STRONG, A, IMG and SPAN tags stripped, "," removed, a row kept when its
// first field is a whole number and its second is not.
struct BadPageCase {
  const char* variant;
  std::vector<std::string> lines;  // without CR LF
  friend void PrintTo(const BadPageCase& c, std::ostream* os) { *os << c.variant; }
};

std::vector<std::string> ManyRows() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 10'000; ++i) {
    lines.push_back(std::to_string(i) + ",ROW " + std::to_string(i) + ",1 KB,");
  }
  return lines;
}

std::vector<std::string> NestedRows() {
  // table.rows holds a table's own rows only; the cell that holds the next
  // table is refused, so each level gives its number and name.
  std::vector<std::string> lines;
  for (int level = 1; level <= 10; ++level) {
    lines.push_back(std::to_string(level) + ",LEVEL " + std::to_string(level) + ",");
  }
  return lines;
}

const std::vector<BadPageCase>& BadPages() {
  static const std::vector<BadPageCase> cases = {
      {"malformed",
       {
           // The header row's first field is no number. Unclosed cells, rows
           // and <b> end with their row or cell.
           "1,ALPHA ONE,10 KB,",
           // The stray </span> and </font> are dropped by the parser.
           "2,BETA,20 KB,",
           // A </p> with no <p> open makes an empty <p></p>, which is no
           // stripped tag, so it stays; "<" ends the field for the row test.
           "3,GAMMA<P></P>,30 KB,",
           // Row 4's link never closes its quote: the parser drops the tag
           // and all after it, leaving "4," whose second field is read as
           // the last complete one, "4", a number: not saved.
       }},
      // "<b</td>" is a tag named "b<" with an attribute "td"; a tag whose
      // name begins with B is stripped.
      {"open-tag", {"1,OPEN,10 KB,", "2,AFTER,20 KB,"}},
      {"huge-cell", {"1," + std::string(1 << 20, 'X') + ",1 KB,", "2,AFTER,2 KB,"}},
      {"10000-rows", ManyRows()},
      {"nested", NestedRows()},
      // References to a surrogate or to NUL become U+FFFD, which code page 949
      // writes as "?"; a raw NUL in text is dropped by the parser; a lone
      // surrogate set by a script also arrives as U+FFFD.
      {"surrogate-nul", {"1,SUR?ROGATE,N?UL,", "2,RAWNUL,2 KB,", "3,LO?NE,3 KB,"}},
  };
  return cases;
}

class BadPageTest : public HarvesterRunTest, public ::testing::WithParamInterface<BadPageCase> {};

TEST_P(BadPageTest, IsHarvestedByTheRulesWithoutAFault) {
  const BadPageCase& c = GetParam();
  const auto hostile = StartSite({.badPages = true});
  const auto r = Run(Argv(hostile->rootUrl(), "bad:" + std::string(c.variant), {}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 0) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find("harvested 1 pages, " + std::to_string(c.lines.size()) + " rows"),
            std::string::npos)
      << r.err.substr(0, 2000);
  const std::vector<std::string> lines = WholeLines();
  ASSERT_EQ(lines.size(), c.lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i], c.lines[i] + "\r\n") << "line " << i + 1;
  }
  ExpectNothingLeftBehind(r);
}

INSTANTIATE_TEST_SUITE_P(Pages, BadPageTest, ::testing::ValuesIn(BadPages()), [](const auto& info) {
  std::string name = info.param.variant;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// A page whose reading is larger than --max-message-mb (its 1 MiB cell alone
// is) fails its keyword with a message naming the page and the limit, instead
// of taking the memory; the browser stays usable, so the next keyword of the
// batch is searched and harvested whole.
TEST_F(FaultsTest, APageTooLargeToReadFailsItsKeywordAndTheBatchGoesOn) {
  const auto hostile = StartSite({.badPages = true});
  const auto r = Run(
      Argv(hostile->rootUrl(), "bad:huge-cell", {"--keyword", kKeyword, "--max-message-mb", "1"}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 7) << r.err;  // one keyword failed, one did not
  const std::string page = "harvester: the page " + hostile->rootUrl() + "zorvik/search.jsp?";
  EXPECT_NE(r.err.find(page), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("larger than the limit of 1 MB (--max-message-mb 1)"), std::string::npos)
      << r.err;
  EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 1) << r.err;
  EXPECT_NE(r.err.find("keyword \"bad:huge-cell\": 0 pages, 0 rows"), std::string::npos) << r.err;
  const int all = static_cast<int>(ExpectedLines(kKeyword).size());
  EXPECT_NE(r.err.find("keyword \"" + kKeyword + "\": "), std::string::npos) << r.err;
  EXPECT_EQ(IntactRows(kKeyword), all);
  ExpectNothingLeftBehind(r);
}

// The time-out is for one page that never completes: a slow site whose pages
// all come, one after another, for longer in all than the time-out, is no
// fault (every answer waits 300 ms; the run takes many of them).
TEST_F(FaultsTest, SlowSiteWhosePagesAllComeIsNoTimeout) {
  const auto slow = StartSite({}, 300);
  const auto r = Run(Argv(slow->rootUrl(), kKeyword, {"--page-timeout-ms", "2000"}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 0) << r.err;
  const int all = static_cast<int>(ExpectedLines(kKeyword).size());
  EXPECT_NE(r.err.find(" pages, " + std::to_string(all) + " rows"), std::string::npos) << r.err;
  EXPECT_EQ(IntactRows(kKeyword), all);
  ExpectNothingLeftBehind(r);
}

}  // namespace
