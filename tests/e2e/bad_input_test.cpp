// Input a run cannot work from gets one message naming the file and what is
// wrong with it, and exit status 2, before a browser starts: no crash, no
// hang on a FIFO, no run that searches mojibake, no file of the run named
// twice (the summary, the archive or an export over another of its files).
#include <sys/stat.h>

#include "HarvesterRunFixture.h"

namespace {

using namespace harvester_e2e;

// Runs the harvester once for each set of arguments it cannot work from and checks that they are
// all refused alike. A table pairs the extra arguments with the text expected after the
// "harvester:" prefix, and a single loop passes each entry through the fixture's Argv and Run. The
// cases share one run folder and one demo site, so a case that changed a file there would also
// upset the checks of those after it. The site's log is read once, after the last case.
class BadInputTest : public HarvesterRunTest {};

TEST_F(BadInputTest, IsRefusedInOneMessageBeforeABrowserStarts) {
  const std::string rows = "an earlier run's row\r\n";
  // Known bytes in place beforehand: a run that truncated or appended to Result.txt before
  // refusing would no longer match them.
  std::ofstream(runDir / "Result.txt", std::ios::binary) << rows;
  std::ofstream(runDir / "rows.csv", std::ios::binary) << "\xEF\xBB\xBF";
  fs::create_directory(runDir / "list");
  // Nothing opens the other end for writing, so a plain blocking open for reading would wait
  // forever and show up as a timed-out run.
  ASSERT_EQ(::mkfifo((runDir / "fifo").c_str(), 0600), 0);
  std::ofstream(runDir / "cp949.txt", std::ios::binary) << ToCp949(kKeyword) << "\n";
  const fs::path config = work.path() / "harvester" / "harvester.conf";
  const struct {
    const char* name;
    std::vector<std::string> extra;
    // Two cases write the same file as rows.csv and ./rows.csv, so the clash has to be found by
    // file and not by spelling, while the message keeps the spelling given.
    std::string said;
    bool configFolder = false;
  } cases[] = {
      {"a keywords file that is a folder",
       {"--keywords-file", "list"},
       "the keywords file list is a folder, not a file"},
      {"/dev/zero for keywords",
       {"--keywords-file", "/dev/zero"},
       "the keywords file /dev/zero is not a regular file"},
      {"a FIFO for keywords",
       {"--keywords-file", "fifo"},
       "the keywords file fifo is not a regular file"},
      {"a keywords file in CP949",
       {"--keywords-file", "cp949.txt"},
       "the keywords file cp949.txt: line 1 is not UTF-8"},
      {"a config path that is a folder",
       {},
       "the config file " + config.string() + " is a folder",
       true},
      {"a summary over Result.txt",
       {"--summary", "Result.txt"},
       "--summary Result.txt is the same file as the run's own Result.txt: give each its own "
       "file"},
      {"a summary over an export",
       {"--export", "rows.csv", "--summary", "./rows.csv"},
       "--summary ./rows.csv is the same file as --export rows.csv: give each its own file"},
      {"a summary over the journal",
       {"--summary", "Result.txt.journal"},
       "--summary Result.txt.journal is the same file as the run's own journal "
       "Result.txt.journal: give each its own file"},
      {"a summary in the stage folder",
       {"--summary", "Result.txt.stage/s.json"},
       "--summary Result.txt.stage/s.json is inside the run's own stage folder Result.txt.stage, "
       "which is removed: give each its own file"},
      {"an archive over the rows",
       {"--archive", "Result.txt"},
       "--archive Result.txt is the same file as the run's own Result.txt: give each its own "
       "file"},
      {"the new rows over an export",
       {"--archive", "runs.db", "--export", "rows.csv", "--export-new", "./rows.csv"},
       "--export-new ./rows.csv is the same file as --export rows.csv: give each its own file"},
      {"--browsers with a WebDriver server",
       {"--jobs", "2", "--browsers", "2", "--webdriver", "http://127.0.0.1:9"},
       "--browsers spreads the workers over browsers of our own"},
      {"a summary in a missing folder",
       {"--summary", "missing/run.json"},
       "the summary file missing/run.json cannot be written: its folder missing does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder sits at the very path of the config file. It goes again right after the run,
    // since the later cases would otherwise meet it too.
    if (c.configFolder) fs::create_directories(config);
    const auto r = Run(Argv(site->rootUrl(), kKeyword, c.extra));
    if (c.configFolder) fs::remove_all(config);
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("harvester: " + c.said), std::string::npos) << r.err;
    // The search above accepts the text anywhere in the output; this count rules out a second
    // message beside it.
    EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 1) << r.err;
    EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), rows);
    EXPECT_EQ(fakes::ReadFile(runDir / "rows.csv"), "\xEF\xBB\xBF");
    EXPECT_FALSE(fs::exists(runDir / "Result.txt.journal"));
    // One case names runs.db as a valid archive next to a clashing export, so its absence shows
    // that the clash is found before the archive is created.
    EXPECT_FALSE(fs::exists(runDir / "runs.db"));
    ExpectNothingLeftBehind(r);
  }
  EXPECT_TRUE(site->AccessLog().empty()) << "a browser reached the site";
}

}  // namespace
