// The summary of a run for machines: every keyword's figures and outcome, the
// totals, and a file that is whole or not there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/TempDir.h"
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

  // A temporary left as a link by someone else is not written through.
  const auto victim = dir.path() / "victim";
  std::ofstream(victim) << "keep me";
  std::filesystem::create_symlink(victim, file.string() + ".new");
  ASSERT_TRUE(run::WriteSummaryFile(file, Report(), "http://site.test/", error)) << error;
  EXPECT_EQ(fakes::ReadFile(victim), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
}

// A summary that would replace one of the run's own files, or could not be
// written at its end, is refused before the run starts.
TEST(SummaryFile, AFileTheRunCannotTakeTheSummaryIsToldBeforehand) {
  fakes::ScopedWorkDir dir;
  std::ofstream("Result.txt") << "rows\r\n";
  std::filesystem::create_directory("folder");
  std::filesystem::create_symlink(dir.path() / "Result.txt", "link-to-rows");
  const std::vector<std::filesystem::path> own = {"rows.csv", "Result.txt", "Result.txt.journal"};
  const struct {
    const char* name;
    std::filesystem::path summary;
    const char* said;  // "": taken
  } cases[] = {
      {"a new file", "run.json", ""},
      {"a file in a folder", "folder/run.json", ""},
      {"the rows", "Result.txt", "is Result.txt, which the run writes itself"},
      {"the rows by another name", dir.path() / "folder" / ".." / "Result.txt",
       "is Result.txt, which the run writes itself"},
      {"the rows through a link", "link-to-rows", "is Result.txt, which the run writes itself"},
      {"the journal, not there yet", "./Result.txt.journal",
       "is Result.txt.journal, which the run writes itself"},
      {"an export", "rows.csv", "is rows.csv, which the run writes itself"},
      {"a folder", "folder", "is a folder"},
      {"in a missing folder", "missing/run.json", "its folder missing does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string problem = run::SummaryFileProblem(c.summary, own);
    if (*c.said == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    }
  }
}

}  // namespace
