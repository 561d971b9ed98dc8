// The summary of a run for machines: every keyword's figures and outcome, the
// totals, and a file that is whole or not there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fakes/TempDir.h"
#include "summary/Summary.h"
#include "summary/SummaryFile.h"

namespace {

run::RunReport Report() {
  run::RunReport report;
  report.exitCode = run::kExitSomeFailed;
  report.pages = 4;
  report.rows = 59;
  report.snapshots = 4;
  report.seconds = 12.5;
  run::KeywordReport done;
  done.keyword = "\xEA\xBD\x83\xEB\x82\xA8";
  done.ran = true;
  done.pages = 3;
  done.rows = 50;
  done.snapshots = 3;
  done.retries = 2;
  done.newLogins = 1;
  done.started = 1239323405;  // 2009-04-10T00:30:05Z
  done.ended = 1239323465;
  run::KeywordReport failed = done;
  failed.keyword = "b";
  failed.exitCode = run::kExitFailed;
  failed.message = "the site http://site.test/ failed a page (HTTP 503)";
  failed.retries = 0;
  failed.newLogins = 0;
  run::KeywordReport before;
  before.keyword = "c";
  before.endedBefore = true;
  before.rows = 9;
  run::KeywordReport notSearched;
  notSearched.keyword = "d";
  notSearched.exitCode = run::kExitFailed;
  run::KeywordReport stopped = done;
  stopped.keyword = "e";
  stopped.exitCode = 143;
  report.keywords = {done, failed, before, notSearched, stopped};
  return report;
}

TEST(SummaryFile, TellsEachKeywordsOutcomeFiguresAndTimesAndTheTotals) {
  const auto json = nlohmann::json::parse(run::SummaryJson(Report(), "http://site.test/"));
  EXPECT_EQ(json["site"], "http://site.test/");
  EXPECT_EQ(json["exit_code"], 7);
  const auto& k = json["keywords"];
  ASSERT_EQ(k.size(), 5u);
  const struct {
    const char* outcome;
    int exitCode;
  } outcomes[] = {
      {"done", 0}, {"failed", 1}, {"done before", 0}, {"not searched", 1}, {"stopped", 143}};
  for (std::size_t i = 0; i < k.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(k[i]["outcome"], outcomes[i].outcome);
    EXPECT_EQ(k[i]["exit_code"], outcomes[i].exitCode);
  }
  EXPECT_EQ(k[0]["keyword"], "\xEA\xBD\x83\xEB\x82\xA8");
  EXPECT_EQ(k[0]["pages"], 3);
  EXPECT_EQ(k[0]["rows"], 50);
  EXPECT_EQ(k[0]["snapshots"], 3);
  EXPECT_EQ(k[0]["retries"], 2);
  EXPECT_EQ(k[0]["new_logins"], 1);
  EXPECT_EQ(k[0]["started"], "2009-04-10T00:30:05Z");
  EXPECT_EQ(k[0]["ended"], "2009-04-10T00:31:05Z");
  EXPECT_TRUE(k[0]["message"].is_null());
  EXPECT_EQ(k[1]["message"], "the site http://site.test/ failed a page (HTTP 503)");
  EXPECT_TRUE(k[3]["started"].is_null());
  const auto& totals = json["totals"];
  EXPECT_EQ(totals["keywords"], 5);
  EXPECT_EQ(totals["done"], 2);
  EXPECT_EQ(totals["failed"], 1);
  EXPECT_EQ(totals["rows"], 59);
  EXPECT_EQ(totals["retries"], 4);
  EXPECT_EQ(totals["new_logins"], 2);
  EXPECT_EQ(totals["seconds"], 12.5);
}

// New rows are the archive's to tell: without one neither the summary nor
// its lines speak of them.
TEST(SummaryFile, NewRowsAppearOnlyWhenAnArchiveCountedThem) {
  run::RunReport report = Report();
  std::ostringstream lines;
  run::PrintSummary(report, lines);
  EXPECT_EQ(lines.str().find("new"), std::string::npos) << lines.str();
  auto json = nlohmann::json::parse(run::SummaryJson(report, "http://site.test/"));
  EXPECT_FALSE(json.contains("new_rows"));
  EXPECT_FALSE(json["keywords"][0].contains("new_rows"));

  report.keywords[0].newRows = 4;
  report.keywords[1].newRows = 0;
  report.newRows = 4;
  lines.str("");
  run::PrintSummary(report, lines);
  EXPECT_NE(lines.str().find("3 pages, 50 rows (4 new), 3 snapshots"), std::string::npos)
      << lines.str();
  EXPECT_NE(lines.str().find("harvested 4 pages, 59 rows (4 new), 4 snapshots"), std::string::npos)
      << lines.str();
  json = nlohmann::json::parse(run::SummaryJson(report, "http://site.test/"));
  EXPECT_EQ(json["new_rows"], 4);
  EXPECT_EQ(json["keywords"][0]["new_rows"], 4);
  EXPECT_EQ(json["keywords"][1]["new_rows"], 0);
  EXPECT_FALSE(json["keywords"][2].contains("new_rows"));
}

TEST(SummaryFile, ReplacesTheFileWholeAndLeavesNoTemporaryOne) {
  fakes::ScopedWorkDir dir;
  const auto file = dir.path() / "run.json";
  std::ofstream(file) << "an older summary";
  std::string error;
  ASSERT_TRUE(run::WriteSummaryFile(file, Report(), "http://site.test/", error)) << error;
  EXPECT_EQ(nlohmann::json::parse(fakes::ReadFile(file))["exit_code"], 7);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_FALSE(run::WriteSummaryFile(dir.path() / "missing" / "run.json", Report(), "x", error));
  EXPECT_NE(error.find("missing/run.json could not be written"), std::string::npos) << error;
}

}  // namespace
