// `harvester run` with several keywords and both exports, end to end: the
// real binary, a real headless Chromium and the demo site on loopback.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "HarvesterRunFixture.h"
#include "site/Faults.h"

namespace {

using namespace harvester_e2e;

const std::string kKkotnam = "\xEA\xBD\x83\xEB\x82\xA8";  // 꽃남
const std::string kNothing =
    "\xEC\x97\x86\xEB\x8A\x94\xEA\xB2\x80\xEC\x83\x89\xEC\x96\xB4";    // 없는검색어
const std::string kHaeundae = "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80";  // 해운대

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (char c : line) {
    if (c != ',') {
      cell += c;
      continue;
    }
    cells.push_back(cell);
    cell.clear();
  }
  return cells;
}

// The rows of a CSV whose fields the demo site's cells never quote (they hold
// no comma, quote or line end); a quote anywhere fails the reading.
std::vector<std::vector<std::string>> ReadPlainCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  size_t begin = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", begin)) {
    const std::string line = text.substr(begin, end - begin);
    EXPECT_EQ(line.find('"'), std::string::npos) << line;
    rows.push_back(Split(line + ","));
    begin = end + 2;
  }
  EXPECT_EQ(begin, text.size()) << "the last record lacks its CR LF";
  return rows;
}

using BatchTest = HarvesterRunTest;

TEST_F(BatchTest, ThreeKeywordsInOneSessionAppendTheirRowsAndExportThem) {
  {
    std::ofstream list(work.path() / "keywords.txt", std::ios::binary);
    list << "\xEF\xBB\xBF# the rest of today's list\r\n\r\n"
         << kNothing << "\r\n"
         << kHaeundae << "\r\n";
  }
  auto r = Run(
      Argv(site->rootUrl(), kKkotnam,
           {"--keywords-file", "keywords.txt", "--export", "rows.csv", "--export", "rows.jsonl"}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;

  std::string expected;
  std::vector<std::vector<std::string>> expectedCells;
  std::vector<std::string> expectedKeywords;
  for (const std::string& keyword : {kKkotnam, kNothing, kHaeundae}) {
    for (const auto& item : site->catalogue().Search(keyword)) {
      const std::string line = site::Catalogue::ExpectedResultLine(item);
      expected += ToCp949(line) + "\r\n";
      expectedCells.push_back(Split(line));
      expectedKeywords.push_back(keyword);
    }
  }
  ASSERT_GE(site->catalogue().Search(kKkotnam).size(), 45u);
  ASSERT_FALSE(site->catalogue().Search(kHaeundae).empty());
  ASSERT_TRUE(site->catalogue().Search(kNothing).empty());
  EXPECT_EQ(fakes::ReadFile(work.path() / "Result.txt"), expected);

  // One login for the three keywords.
  int logins = 0;
  for (const auto& entry : site->AccessLog())
    logins += entry.find(" POST /login.jsp") != std::string::npos;
  EXPECT_EQ(logins, 1) << r.err;
  for (const std::string& keyword : {kKkotnam, kNothing, kHaeundae})
    EXPECT_NE(r.err.find("keyword \"" + keyword + "\": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("for 3 keywords"), std::string::npos) << r.err;

  // CSV: a header, then each row after its keyword and page.
  const std::string csv = fakes::ReadFile(work.path() / "rows.csv");
  ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);
  const auto records = ReadPlainCsv(csv.substr(3));
  ASSERT_EQ(records.size(), expectedCells.size() + 1);
  std::vector<std::string> header = {"keyword", "page"};
  for (std::size_t i = 1; i <= expectedCells.front().size(); ++i) {
    header.push_back("field" + std::to_string(i));
  }
  EXPECT_EQ(records.front(), header);

  std::istringstream jsonl(fakes::ReadFile(work.path() / "rows.jsonl"));
  size_t n = 0;
  int lastPage = 0;
  for (std::string line; std::getline(jsonl, line); ++n) {
    SCOPED_TRACE(line);
    const auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    ASSERT_LT(n, expectedCells.size());
    EXPECT_EQ(j.value("keyword", ""), expectedKeywords[n]);
    EXPECT_EQ(j.value("fields", std::vector<std::string>{}), expectedCells[n]);
    const int page = j.value("page", 0);
    EXPECT_TRUE(page == lastPage || page == lastPage + 1 || (page == 1 && n > 0)) << page;
    lastPage = page;
    std::vector<std::string> record = {expectedKeywords[n], std::to_string(page)};
    record.insert(record.end(), expectedCells[n].begin(), expectedCells[n].end());
    EXPECT_EQ(records[n + 1], record);
    EXPECT_EQ(j.value("page_url", "").rfind(site->rootUrl() + "zorvik/search.jsp", 0), 0u);
    EXPECT_EQ(j.value("snapshot_sha256", "").size(), 64u);
    EXPECT_EQ(j.value("snapshot_taken", "").size(), 20u) << "yyyy-mm-ddThh:mm:ssZ";
    EXPECT_GE(j.value("table", 0), 1);
    ASSERT_TRUE(j.contains("snapshot") && j["snapshot"].is_string());
    const std::filesystem::path shot = j["snapshot"].get<std::string>();
    EXPECT_TRUE(std::filesystem::is_regular_file(shot)) << shot;
    EXPECT_EQ(shot.parent_path().filename(), expectedKeywords[n]) << shot;
  }
  EXPECT_EQ(n, expectedCells.size());
  ExpectNothingLeftBehind(r);
}

TEST_F(BatchTest, AWrongPasswordFailsEveryKeywordAloneAndSaysSoPerKeyword) {
  passwordGiven = "Wrong-9c1d-UNIQUE";
  auto r = Run(Argv(site->rootUrl(), kKkotnam, {"--keyword", kHaeundae, "--export", "rows.csv"}));
  ASSERT_FALSE(r.timedOut) << r.err;
  // Every keyword failed the same way, so the run says how.
  EXPECT_EQ(r.exitCode, 5) << r.err;
  for (const std::string& keyword : {kKkotnam, kHaeundae})
    EXPECT_NE(r.err.find("keyword \"" + keyword + "\": 0 pages"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("FAILED (exit 5)"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(work.path() / "Result.txt"));
  EXPECT_EQ(fakes::ReadFile(work.path() / "rows.csv"), "\xEF\xBB\xBF");
  ExpectNothingLeftBehind(r);
}

// A batch on a site that fails some keywords for good, or whose result pages
// carry no search form, with one worker and with several: every keyword that
// can be searched is, each failed keyword goes into Result.txt with the rows
// it had, and the keywords after it follow in the order given, nothing left
// staged. Every message names the file that holds the rows when it is said.
const std::string kYeonghwa = "\xEC\x98\x81\xED\x99\x94";           // 영화
const std::string kDrama = "\xEB\x93\x9C\xEB\x9D\xBC\xEB\xA7\x88";  // 드라마
const std::string kBroken = "\xEA\xB3\xA0\xEC\x9E\xA5";             // 고장: answers 500

struct Searched {
  std::string keyword;
  int rows;  // the first rows of its search Result.txt gets; -1: all of them
  const char* outcome;
  std::string said = {};  // in its message
  int stoppedAt = 0;      // the page it failed at; 0: it did not
};

struct GoOnCase {
  const char* name;
  site::SiteFaults faults;
  int jobs;
  std::vector<Searched> keywords;
  int exitCode;
  // Logins besides each worker's first: a worker's page that never finished
  // is tried again in a fresh context of its own, which logs in anew.
  int freshLogins = 0;
  friend void PrintTo(const GoOnCase& c, std::ostream* os) { *os << c.name; }
};

class BatchGoesOnTest : public HarvesterRunTest, public ::testing::WithParamInterface<GoOnCase> {};

TEST_P(BatchGoesOnTest, EveryKeywordGoesInInTheOrderGivenWithWhatItHad) {
  const GoOnCase& c = GetParam();
  const auto faulty = StartSite(c.faults);
  std::vector<std::string> extra = {
      "--jobs", std::to_string(c.jobs), "--page-timeout-ms", "1500", "--retries", "1", "--summary",
      "s.json"};
  std::string expected;
  for (std::size_t i = 0; i < c.keywords.size(); ++i) {
    if (i > 0) extra.insert(extra.end(), {"--keyword", c.keywords[i].keyword});
    const auto lines = ExpectedLines(c.keywords[i].keyword);
    const std::size_t rows = c.keywords[i].rows < 0 ? lines.size() : c.keywords[i].rows;
    ASSERT_LE(rows, lines.size());
    for (std::size_t n = 0; n < rows; ++n) expected += lines[n];
  }
  const auto r = Run(Argv(faulty->rootUrl(), c.keywords.front().keyword, extra));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), expected) << r.err;
  EXPECT_FALSE(fs::exists(runDir / "Result.txt.stage")) << r.err;
  // A keyword searched from the home page needs no new login.
  int logins = 0;
  for (const auto& entry : faulty->AccessLog())
    logins += entry.find(" POST /login.jsp") != std::string::npos;
  EXPECT_EQ(logins, c.jobs + c.freshLogins) << r.err;

  const auto summary = nlohmann::json::parse(fakes::ReadFile(runDir / "s.json"), nullptr, false);
  ASSERT_TRUE(summary.is_object()) << r.err;
  ASSERT_EQ(summary["keywords"].size(), c.keywords.size());
  for (std::size_t i = 0; i < c.keywords.size(); ++i) {
    const Searched& want = c.keywords[i];
    const auto& k = summary["keywords"][i];
    SCOPED_TRACE(want.keyword);
    EXPECT_EQ(k["outcome"], want.outcome);
    EXPECT_EQ(k["rows_in"], "Result.txt");
    EXPECT_EQ(k["stopped_at_page"], want.stoppedAt > 0 ? nlohmann::json(want.stoppedAt) : nullptr);
    if (want.said.empty()) {
      EXPECT_TRUE(k["message"].is_null()) << k.dump();
      continue;
    }
    ASSERT_TRUE(k["message"].is_string()) << k.dump();
    const std::string message = k["message"];
    EXPECT_NE(message.find(want.said), std::string::npos) << message;
    EXPECT_NE(r.err.find("harvester: " + message + "\n"), std::string::npos) << r.err;
    // Said when the keyword ended, before its turn in Result.txt came.
    const std::string rowsAt = c.jobs == 1 ? "stay in Result.txt"
                                           : "wait in Result.txt.stage/" + std::to_string(i) +
                                                 "/Result.txt for their turn in Result.txt";
    EXPECT_NE(message.find(rowsAt), std::string::npos) << message;
  }
  EXPECT_EQ(summary["totals"]["keywords_staged"], 0);
  ExpectNothingLeftBehind(r);
}

// 꽃남's second result page never finishes; 고장 answers 500 from its first.
const site::SiteFaults kFailing = {.errorKeywords = {kBroken}, .stallKeywords = {kKkotnam}};
const std::vector<Searched> kFailingBatch = {
    {kKkotnam, 10, "failed", "did not finish loading a page within 1500 ms", 2},
    {kHaeundae, -1, "done"},
    {kBroken, 0, "failed", "(HTTP 500)", 1},
    {kYeonghwa, -1, "done"},
    {kDrama, -1, "done"},
};
const std::vector<Searched> kFormlessBatch = {
    {kKkotnam, -1, "done"}, {kHaeundae, -1, "done"}, {kYeonghwa, -1, "done"}};

INSTANTIATE_TEST_SUITE_P(
    Batch, BatchGoesOnTest,
    ::testing::Values(
        GoOnCase{"FailedKeywordsOneWorker", kFailing, 1, kFailingBatch, 7},
        GoOnCase{"FailedKeywordsThreeWorkers", kFailing, 3, kFailingBatch, 7, 1},
        GoOnCase{"FormlessResultsOneWorker", {.formlessResults = true}, 1, kFormlessBatch, 0},
        GoOnCase{"FormlessResultsTwoWorkers", {.formlessResults = true}, 2, kFormlessBatch, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
