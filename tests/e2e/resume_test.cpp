// A run killed outright (as a power cut or an OOM kill would end it) at many
// points of a two-keyword batch, then resumed with --resume: "Result.txt" and
// the CSV export end byte for byte as an unbroken run's, and no picture is
// taken twice. A journal of another run is refused.
#include <nlohmann/json.hpp>

#include "HarvesterRunFixture.h"

namespace {

using namespace harvester_e2e;
using namespace std::chrono_literals;

const std::string kHaeundae = "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80";  // 해운대

struct KillPoint {
  const char* name;
  const char* failpoint;  // HARVESTER_FAILPOINT of the run that is killed
  site::SiteFaults faults;
  friend void PrintTo(const KillPoint& c, std::ostream* os) { *os << c.name; }
};

class ResumeTest : public HarvesterRunTest {
 protected:
  std::vector<std::string> Batch(const std::string& siteUrl,
                                 std::vector<std::string> extra = {}) const {
    extra.insert(extra.begin(), {"--keyword", kHaeundae, "--export", "rows.csv"});
    return Argv(siteUrl, kKeyword, extra);
  }

  // What an unbroken run writes: the rows of both keywords, and the CSV with
  // each row after its keyword and page (ten rows on the first page, twenty
  // on every page after it, as the harvest asks).
  std::string ExpectedRows() const { return ExpectedResult(kKeyword) + ExpectedResult(kHaeundae); }
  std::string ExpectedCsv() const {
    std::string csv = "\xEF\xBB\xBF";
    bool header = true;
    for (const std::string& keyword : {kKeyword, kHaeundae}) {
      int n = 0;
      for (const auto& item : site->catalogue().Search(keyword)) {
        std::string line = site::Catalogue::ExpectedResultLine(item);
        line.pop_back();  // the last cell's comma
        if (header) {
          const auto fields = std::count(line.begin(), line.end(), ',') + 1;
          csv += "keyword,page";
          for (int i = 1; i <= fields; ++i) csv += ",field" + std::to_string(i);
          csv += "\r\n";
          header = false;
        }
        const int page = n < 10 ? 1 : 2 + (n - 10) / 20;
        csv += keyword + "," + std::to_string(page) + "," + line + "\r\n";
        n++;
      }
    }
    return csv;
  }
  int Pictures() const {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(work.path() / "shots"))
      n += e.path().extension() == ".jpg";
    return n;
  }
};

class KillPointTest : public ResumeTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KillPointTest, ResumingEndsAsAnUnbrokenRun) {
  const KillPoint& c = GetParam();
  const auto served = StartSite(c.faults);
  extraEnv["HARVESTER_FAILPOINT"] = c.failpoint;
  const auto killed = Run(Batch(served->rootUrl()));
  ASSERT_FALSE(killed.timedOut) << killed.err;
  ASSERT_EQ(killed.exitCode, -1) << "the run was not killed at " << c.failpoint << ":\n"
                                 << killed.err;
  const std::string rowsBefore = fakes::ReadFile(runDir / "Result.txt");
  // Its browser dies with it, a moment later; its profile stays behind for
  // the next run to sweep.
  ASSERT_TRUE(KilledRunIsGone());

  extraEnv.erase("HARVESTER_FAILPOINT");
  const auto resumed = Run(Batch(served->rootUrl(), {"--resume"}));
  ASSERT_FALSE(resumed.timedOut) << resumed.err;
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), ExpectedRows())
      << "killed with " << rowsBefore.size() << " bytes written; resumed:\n"
      << resumed.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "rows.csv"), ExpectedCsv()) << resumed.err;
  // One picture per table with rows: three pages of 꽃남, one of 해운대.
  EXPECT_EQ(Pictures(), 4) << resumed.err;
  ExpectNothingLeftBehind(resumed);
}

INSTANTIATE_TEST_SUITE_P(
    Batch, KillPointTest,
    ::testing::Values(KillPoint{"DuringAPageLoad", "page-loading:6", {}},
                      KillPoint{"BetweenARowAndItsRecord", "row-appended:5", {}},
                      KillPoint{"BetweenTwoRows", "row-journaled:5", {}},
                      KillPoint{"AfterAPagesLastRowBeforeItsPicture", "row-journaled:10", {}},
                      KillPoint{"DuringAPicture", "picture-taken:1", {}},
                      KillPoint{"BetweenTheFirstRowOfAPageAndItsRecord", "row-appended:11", {}},
                      KillPoint{"AtTheEndOfTheSecondPage", "row-journaled:30", {}},
                      KillPoint{"DuringTheLastPictureOfAKeyword", "picture-taken:3", {}},
                      KillPoint{"BetweenTwoKeywords", "keyword-ended:1", {}},
                      KillPoint{"InTheSecondKeyword", "row-appended:55", {}},
                      KillPoint{"BeforeTheLastKeywordEnded", "row-journaled:59", {}},
                      KillPoint{"AfterEveryKeywordEnded", "keyword-ended:2", {}},
                      // The site ends each session after two result pages.
                      KillPoint{"DuringANewLogin", "new-login:1", {.sessionPages = 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal is another run's when its site or its keywords differ: resuming
// it would cut back and continue the wrong file.
TEST_F(ResumeTest, AJournalOfAnotherRunIsRefused) {
  const auto first = Run(Batch(site->rootUrl(), {"--max-pages", "1"}));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::string rows = fakes::ReadFile(runDir / "Result.txt");
  const struct {
    const char* name;
    std::vector<std::string> argv;
    const char* said;
  } cases[] = {
      {"other keywords", Argv(site->rootUrl(), kHaeundae, {"--resume"}),
       "cannot resume: the journal is of a run of other keywords"},
      {"another site", Batch("http://127.0.0.1:9/", {"--resume"}),
       "cannot resume: the journal is of a run on "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Run(c.argv);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 1) << r.err;
    EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), rows) << "Result.txt was touched";
    ExpectNothingLeftBehind(r);
  }
}

}  // namespace
