// `harvester run` against a site that fails for a moment: a page answered
// once with an error is tried again, a session the site ends gets a new
// login, and either way "Result.txt" ends as an unbroken run's; what keeps
// failing fails the keyword as it would have at once, the rows before it
// intact. The pages gone over again on the way count once, wherever pages
// are told.
#include <nlohmann/json.hpp>

#include "HarvesterRunFixture.h"
#include "archive/Sqlite.h"

namespace {

using namespace harvester_e2e;

struct RecoveryCase {
  const char* name;
  site::SiteFaults faults;
  std::vector<std::string> extra;
  int exitCode;
  std::vector<std::string> said;  // each in the run's output
  int rows;                       // -1: every row, as an unbroken run writes them
  int loginsAtLeast;
  friend void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }
};

class RecoveryTest : public HarvesterRunTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryTest, EndsAsAnUnbrokenRunOrFailsAsBeforeWithTheRowsIntact) {
  const RecoveryCase& c = GetParam();
  const auto faulty = StartSite(c.faults);
  std::vector<std::string> extra = c.extra;
  extra.insert(extra.end(), {"--summary", "s.json", "--archive", "runs.db"});
  const auto r = Run(Argv(faulty->rootUrl(), kKeyword, extra));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  // A page gone over again is no page of a looping site.
  EXPECT_EQ(r.err.find("the site may be looping"), std::string::npos) << r.err;
  for (const std::string& part : c.said) {
    const std::string wanted = Fill(part, "{site}", faulty->rootUrl());
    EXPECT_NE(r.err.find(wanted), std::string::npos) << "missing \"" << wanted << "\" in\n"
                                                     << r.err;
  }
  if (c.rows < 0) {
    EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), ExpectedResult(kKeyword)) << r.err;
  } else {
    EXPECT_EQ(IntactRows(kKeyword), c.rows) << r.err;
  }
  // The pages those rows came from, each once, however often it was gone
  // over to reach a later one: on the summary line, in --summary and in the
  // archive.
  const int rows = c.rows < 0 ? static_cast<int>(ExpectedLines(kKeyword).size()) : c.rows;
  const int pages = PagesHolding(rows);
  EXPECT_NE(r.err.find("harvested " + std::to_string(pages) + " pages, " + std::to_string(rows) +
                       " rows"),
            std::string::npos)
      << r.err;
  const auto summary = nlohmann::json::parse(fakes::ReadFile(runDir / "s.json"), nullptr, false);
  ASSERT_TRUE(summary.is_object()) << r.err;
  EXPECT_EQ(summary["keywords"][0]["pages"], pages) << summary.dump();
  EXPECT_EQ(summary["keywords"][0]["rows"], rows) << summary.dump();
  EXPECT_EQ(summary["totals"]["pages"], pages) << summary.dump();
  // One table of rows a page, one picture each, however often it was passed.
  EXPECT_EQ(summary["keywords"][0]["snapshots"], pages) << summary.dump();
  archive::Database db(runDir / "runs.db", archive::Database::Mode::kReadWrite);
  EXPECT_EQ(db.QueryInt("SELECT pages FROM searches"), pages);
  int logins = 0;
  for (const auto& entry : faulty->AccessLog())
    logins += entry.find(" POST /login.jsp") != std::string::npos;
  EXPECT_GE(logins, c.loginsAtLeast) << r.err;
  ExpectNothingLeftBehind(r);
}

const std::string kTag = "[" + kKeyword + "] ";

INSTANTIATE_TEST_SUITE_P(
    Site, RecoveryTest,
    ::testing::Values(
        // The second result page answers 503 once and asks for a second's
        // wait; the page is asked for again at its address.
        RecoveryCase{"APageFailingOnceIsTriedAgain",
                     {.failOnce = {2}, .retryAfterSeconds = 1},
                     {},
                     0,
                     {kTag + "page 2: HTTP 503, trying again in 1 s (1 of 2)\n"},
                     -1,
                     1},
        // The first result page answers 500 once, without a Retry-After: a
        // second's wait, and the search's own page is asked for again.
        RecoveryCase{"TheFirstResultPageFailingOnceIsTriedAgain",
                     {.failOnce = {1}, .failOnceStatus = 500},
                     {},
                     0,
                     {kTag + "page 1: HTTP 500, trying again in 1 s (1 of 2)\n"},
                     -1,
                     1},
        // Pages that hold their renderer for good (a script that never ends):
        // the second result page served, then the third page twice over.
        // Each is given up on after the page time-out, and the search goes on
        // in a fresh page, which that renderer cannot hold up. Still logged in
        // (the pages were in the browser's own context): no new login. That
        // no question to a hung renderer outlasts the page's deadline is the
        // page channel's unit tests'; how long it takes, the benchmarks'.
        RecoveryCase{"PagesWhoseRendererHangsCostThePageTimeOutAndGoOnInAFreshPage",
                     {.hangOnce = {2, 5, 8}},
                     {"--page-timeout-ms", "1000"},
                     0,
                     {kTag + "page 2: not loaded within 1000 ms, trying again in 1 s (1 of 2)\n",
                      kTag + "page 3: not loaded within 1000 ms, trying again in 1 s (1 of 2)\n",
                      kTag + "page 3: not loaded within 1000 ms, trying again in 2 s (2 of 2)\n"},
                     -1,
                     1},
        // Every page from the second on answers 500: tried once more, then the
        // keyword fails as it always did.
        RecoveryCase{"APageFailingBeyondTheRetriesFailsTheKeyword",
                     {.errorFromPage = 2},
                     {"--retries", "1"},
                     1,
                     {kTag + "page 2: HTTP 500, trying again in 1 s (1 of 1)\n",
                      "harvester: the site {site} failed a page (HTTP 500)"},
                     10,
                     1},
        // A session sees two result pages: at the third the site shows its
        // login form at the search address. The run logs in again, searches
        // again and goes on at the page where it stopped.
        RecoveryCase{"ASessionThatEndsGetsANewLogin",
                     {.sessionPages = 2},
                     {},
                     0,
                     {kTag + "page 3: the site ended the session; logging in again (1 of 3)\n"},
                     -1,
                     2},
        // One page a session: the search never gets past its first page.
        RecoveryCase{"ASessionThatKeepsEndingFailsTheKeyword",
                     {.sessionPages = 1},
                     {},
                     1,
                     {kTag + "page 2: the site ended the session; logging in again (3 of 3)\n",
                      "harvester: the site {site} kept ending the session: after 3 new logins "
                      "the search for \"" +
                          kKeyword + "\" still stopped at page 2"},
                     10,
                     4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
