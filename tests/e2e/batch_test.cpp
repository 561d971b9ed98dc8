// `harvester run` with several keywords and both exports, end to end: the
// real binary, a real headless Chromium and the demo site on loopback.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "HarvesterRunFixture.h"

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

}  // namespace
