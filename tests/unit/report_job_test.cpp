// `harvester report` without a browser: which runs it reports on, and one
// line with exit 2 for what the operator has to fix.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "archive/KeywordArchive.h"
#include "fakes/TempDir.h"
#include "report/ReportJob.h"
#include "summary/ExitCodes.h"
#include "util/Text.h"

namespace {

namespace fs = std::filesystem;

class ReportJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    text::SetEncoding(text::Encoding::Utf8);
    // Two runs: the second lists one more row.
    for (int rows : {3, 4}) {
      std::ostringstream err;
      auto run = std::make_shared<archive::RunArchive>(
          file, archive::RunIdentity{"http://site.test/", work.path(), {"kkot"}, "{}"}, err);
      archive::KeywordArchive recorder(run);
      recorder.Start("kkot", 0);
      for (int i = 0; i < rows; ++i) {
        recorder.Row(1, "u",
                     SavedRow{std::to_string(i + 1) + ",ROW " + std::to_string(i) + ",", 2, 1, i},
                     true);
      }
      recorder.PageEnded(1);
      run::KeywordReport ended;
      ended.keyword = "kkot";
      recorder.Ended(ended);
      run->End(run::RunReport{});
    }
  }

  run::RunOptions Options(const fs::path& archive, const fs::path& out) const {
    run::RunOptions options;
    options.archive = archive;
    options.reportOut = out;
    return options;
  }

  fakes::ScopedWorkDir work;
  fs::path file = work.path() / "runs.db";
};

TEST_F(ReportJobTest, ReportsOnTheLastRunUnlessAskedForOthers) {
  const struct {
    const char* name;
    int run;
    const char* since;
    const char* said;
  } cases[] = {
      {.name = "the last", .run = 0, .since = "", .said = "1 run (4 rows, 1 new)"},
      {.name = "the first", .run = 1, .since = "", .said = "1 run (3 rows, 3 new)"},
      {.name = "since a day", .run = 0, .since = "2000-01-01", .said = "2 runs (7 rows, 4 new)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run::RunOptions options = Options(file, work.path() / "report.html");
    options.reportRun = c.run;
    options.reportSince = c.since;
    std::ostringstream err;
    EXPECT_EQ(report::MakeReport(options, err), run::kExitOk) << err.str();
    EXPECT_EQ(err.str(), "harvester: the report of " + std::string(c.said) + " is in " +
                             (work.path() / "report.html").string() + "\n");
    EXPECT_NE(fakes::ReadFile(work.path() / "report.html").find("<dd id=\"new-rows\">"),
              std::string::npos);
  }
}

TEST_F(ReportJobTest, WhatTheOperatorMustFixIsOneLineAndExitTwo) {
  const fs::path out = work.path() / "r.html";
  const struct {
    const char* name;
    run::RunOptions options;
    std::string said;
  } cases[] = {
      {.name = "no archive",
       .options = Options("", out),
       .said = "no archive: give --archive FILE (or archive = in the config file)"},
      {.name = "no report file",
       .options = Options(file, ""),
       .said = "no report file: give --out FILE.html"},
      {.name = "a missing archive",
       .options = Options(work.path() / "none" / "a.db", out),
       .said = "the archive " + (work.path() / "none" / "a.db").string() + " cannot be opened"},
      {.name = "no such run",
       .options =
           [&] {
             run::RunOptions o = Options(file, out);
             o.reportRun = 9;
             return o;
           }(),
       .said = "the archive " + file.string() + " has no run 9 (its last run is 2)"},
      {.name = "a date it cannot read",
       .options =
           [&] {
             run::RunOptions o = Options(file, out);
             o.reportSince = "04/04/2009";
             return o;
           }(),
       .said = "--since takes a date as YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC)"},
      {.name = "both",
       .options =
           [&] {
             run::RunOptions o = Options(file, out);
             o.reportRun = 1;
             o.reportSince = "2000-01-01";
             return o;
           }(),
       .said = "give --run N or --since DATE, not both"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream err;
    EXPECT_EQ(report::MakeReport(c.options, err), run::kExitUsage);
    const std::string said = err.str();
    EXPECT_EQ(said.rfind("harvester: " + c.said, 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
