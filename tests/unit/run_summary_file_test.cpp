// The summary of a run for machines: every keyword's figures and outcome, the
// totals, and a file that is whole or not there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fakes/TempDir.h"
#include "summary/Summary.h"
#include "summary/SummaryFile.h"

namespace {

// Checks how a run's report becomes JSON, printed lines and a file on disk, and which summary
// paths are refused beforehand. The tests share one fixture of six keywords that ended
// differently; each call builds a fresh report, so a test may change its own. Several keywords are
// copies of earlier ones with some fields overridden, so a change to the first spreads to the
// copies and to the expected totals. The tests find keywords by position, which makes their order
// part of the fixture.
run::RunReport Report() {
  run::RunReport report;
  report.exitCode = run::kExitSomeFailed;
  // Run totals are set by hand and cover only the finished keywords: 3 + 1 pages and 50 + 9 rows,
  // from the first and third keywords.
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
  done.rowsIn = "Result.txt";
  // Resumed: 20 of its rows came from the run before.
  done.before = {.pages = 1, .rows = 20, .snapshots = 1};
  // The copy keeps the 3 pages, 50 rows, times and rowsIn; retries, logins and earlier figures are
  // cleared below so that they don't count twice in the totals.
  run::KeywordReport failed = done;
  failed.keyword = "b";
  failed.exitCode = run::kExitFailed;
  failed.message = "the site http://site.test/ failed a page (HTTP 503)";
  failed.stoppedAtPage = 4;
  failed.retries = 0;
  failed.newLogins = 0;
  failed.before = {};
  failed.capturesFailed = 1;
  run::KeywordReport before;
  before.keyword = "c";
  before.endedBefore = true;
  before.rows = 9;
  before.before = {.pages = 1, .rows = 9, .snapshots = 1};
  // ran stays unset, which tells this keyword from the failed one although both have the same exit
  // code.
  run::KeywordReport notSearched;
  notSearched.keyword = "d";
  notSearched.exitCode = run::kExitFailed;
  run::KeywordReport stopped = done;
  stopped.keyword = "e";
  // 143 is 128 + 15, the shell's code for an end by SIGTERM. The next keyword is resumable too but
  // has kExitFailed, and is expected as "unfinished" instead of "stopped".
  stopped.exitCode = 143;
  stopped.resumable = true;
  stopped.before = {};
  stopped.rowsIn = "Result.txt.stage/4/Result.txt";
  // Its browser lost, its rows staged: a resumed run goes on with it.
  run::KeywordReport lost = stopped;
  lost.keyword = "f";
  lost.exitCode = run::kExitFailed;
  lost.rows = 70;
  lost.message = "the browser of worker w1 was lost after 70 rows";
  lost.rowsIn = "Result.txt.stage/5/Result.txt";
  report.keywords = {done, failed, before, notSearched, stopped, lost};
  report.capturesFailed = 1;
  return report;
}

TEST(SummaryFile, TellsEachKeywordsOutcomeFiguresAndTimesAndTheTotals) {
  const auto json = nlohmann::json::parse(run::SummaryJson(Report(), "http://site.test/"));
  EXPECT_EQ(json["site"], "http://site.test/");
  // The number is written out rather than the constant, so changing the code that machines read
  // fails here.
  EXPECT_EQ(json["exit_code"], 7);
  EXPECT_TRUE(json["message"].is_null());
  const auto& k = json["keywords"];
  // Must stop the test on a mismatch: the loop below indexes the six outcomes by the size of this
  // array.
  ASSERT_EQ(k.size(), 6u);
  const struct {
    const char* outcome;
    int exitCode;
    nlohmann::json rowsIn;
  } outcomes[] = {{"done", 0, "Result.txt"},
                  {"failed", 1, "Result.txt"},
                  {"done before", 0, nullptr},
                  {"not searched", 1, nullptr},
                  {"stopped", 143, "Result.txt.stage/4/Result.txt"},
                  {"unfinished", 1, "Result.txt.stage/5/Result.txt"}};
  for (std::size_t i = 0; i < k.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(k[i]["outcome"], outcomes[i].outcome);
    EXPECT_EQ(k[i]["exit_code"], outcomes[i].exitCode);
    EXPECT_EQ(k[i]["rows_in"], outcomes[i].rowsIn);
  }
  EXPECT_EQ(k[0]["rows_before"], 20);
  EXPECT_EQ(k[0]["pages_before"], 1);
  EXPECT_EQ(k[0]["snapshots_before"], 1);
  EXPECT_TRUE(k[0]["stopped_at_page"].is_null());
  EXPECT_EQ(k[1]["stopped_at_page"], 4);
  EXPECT_EQ(k[1]["captures_failed"], 1);
  EXPECT_EQ(k[5]["rows"], 70);
  EXPECT_EQ(k[5]["message"], "the browser of worker w1 was lost after 70 rows");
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
  EXPECT_EQ(totals["keywords"], 6);
  // "done" takes in the keyword finished before this run, and "unfinished" is the stopped and the
  // lost one. The keyword never searched is in none of the three counts, so they add up to 5 of 6.
  EXPECT_EQ(totals["done"], 2);
  EXPECT_EQ(totals["failed"], 1);
  EXPECT_EQ(totals["unfinished"], 2);
  EXPECT_EQ(totals["keywords_staged"], 2);
  EXPECT_EQ(totals["rows_staged"], 50 + 70);
  EXPECT_EQ(totals["rows_before"], 20 + 9);
  EXPECT_EQ(totals["captures_failed"], 1);
  EXPECT_EQ(totals["rows"], 59);
  // Summed over the keywords, unlike rows: 2 each from the first, the stopped and the lost one.
  // The 3 new logins come from the same three.
  EXPECT_EQ(totals["retries"], 6);
  EXPECT_EQ(totals["new_logins"], 3);
  EXPECT_EQ(totals["seconds"], 12.5);
}

// New rows are the archive's to tell: without one neither the summary nor
// its lines speak of them.
TEST(SummaryFile, NewRowsAppearOnlyWhenAnArchiveCountedThem) {
  run::RunReport report = Report();
  std::ostringstream lines;
  run::PrintSummary(report, lines);
  // The fixture has new logins, so the printed lines can't use the word "new" for those either
  // without failing this.
  EXPECT_EQ(lines.str().find("new"), std::string::npos) << lines.str();
  auto json = nlohmann::json::parse(run::SummaryJson(report, "http://site.test/"));
  EXPECT_FALSE(json.contains("new_rows"));
  EXPECT_FALSE(json["keywords"][0].contains("new_rows"));

  report.keywords[0].newRows = 4;
  // Zero counted is not the same as not counted: this keyword must still show new_rows as 0, while
  // the third, left unset, must have no such key.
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
  // Old text that isn't JSON: if any of it survived the write, the parse below would fail.
  std::ofstream(file) << "an older summary";
  std::string error;
  ASSERT_TRUE(run::WriteSummaryFile(file, Report(), "http://site.test/", error)) << error;
  EXPECT_EQ(nlohmann::json::parse(fakes::ReadFile(file))["exit_code"], 7);
  // Counts the folder's entries; a leftover temporary file would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_FALSE(run::WriteSummaryFile(dir.path() / "missing" / "run.json", Report(), "x", error));
  EXPECT_NE(error.find("missing/run.json could not be written"), std::string::npos) << error;

  // A temporary left as a link by someone else is not written through.
  const auto victim = dir.path() / "victim";
  std::ofstream(victim) << "keep me";
  // The link takes the name of the temporary file, the target's name plus ".new", so a write that
  // followed it would overwrite the victim.
  std::filesystem::create_symlink(victim, file.string() + ".new");
  ASSERT_TRUE(run::WriteSummaryFile(file, Report(), "http://site.test/", error)) << error;
  EXPECT_EQ(fakes::ReadFile(victim), "keep me");
  // Renaming the link itself into place would leave the victim intact too, so the result must also
  // be a regular entry.
  EXPECT_FALSE(std::filesystem::is_symlink(file));
}

// A summary file that could not be written at the run's end is refused
// before the run starts. (One that is another of the run's files is a clash:
// file_clash_test.cpp.)
TEST(SummaryFile, AFileTheRunCannotTakeTheSummaryIsToldBeforehand) {
  fakes::ScopedWorkDir dir;
  // Relative paths here resolve in the scoped work folder, the same place the absolute case below
  // reaches through dir.path().
  std::filesystem::create_directory("folder");
  std::ofstream("run.json") << "a summary of before";
  const struct {
    const char* name;
    std::filesystem::path summary;
    const char* said;  // "": taken
  } cases[] = {
      {"a new file", "new.json", ""},
      {"a file in a folder", "folder/run.json", ""},
      {"a file there already", dir.path() / "folder" / ".." / "run.json", ""},
      {"a folder", "folder", "is a folder"},
      {"in a missing folder", "missing/run.json", "its folder missing does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string problem = run::SummaryFileProblem(c.summary);
    // The empty case needs an exact comparison, as searching for an empty string succeeds in any
    // text and would let every problem pass.
    if (*c.said == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    }
  }
}

}  // namespace
