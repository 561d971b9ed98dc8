// Two options that name one file are refused before anything is opened:
// whatever form the name takes (./ and ../, a symbolic link, a hard link, the
// archive's write-ahead log), for `harvester run` and `harvester report`.
#include <gtest/gtest.h>

#include <functional>

#include "fakes/TempDir.h"
#include "settings/FileClash.h"

namespace {

namespace fs = std::filesystem;

// What `harvester run` keeps itself, as the run names it.
std::vector<run::NamedFile> Own() {
  // The final true marks a folder: a name anywhere inside it clashes too, not just the folder's
  // own name. The paths are relative, so they refer to the folder the test works in.
  return {run::OwnFile("Result.txt", "the run's own Result.txt"),
          run::OwnFile("Result.txt.stage", "the run's own stage folder Result.txt.stage", true)};
}

TEST(FileClash, IsFoundThroughEveryFormOfTheName) {
  fakes::ScopedWorkDir dir;
  // Needed for a path that climbs out of the work folder and comes back in by name.
  const std::string folder = dir.path().filename().string();
  // The contents are distinct so that the end of the test can tell whether the search changed a
  // file.
  std::ofstream("runs.db") << "SQLite format 3";
  std::ofstream("rows.csv") << "keyword,page\r\n";
  std::ofstream("list.txt") << "a\n";
  fs::create_directory("sub");
  fs::create_directory("Result.txt.stage");
  std::ofstream("Result.txt.stage/rows.csv") << "staged\r\n";
  fs::create_symlink("rows.csv", "link.csv");
  fs::create_symlink("runs.db", "link.db");
  // The target is never created, so this link can be matched only by where it points, not by
  // comparing two existing files.
  fs::create_symlink("not-yet.csv", "dangling.csv");
  // A hard link is a second name for the same file, with no path in common; it is found only by
  // comparing the files themselves.
  fs::create_hard_link("runs.db", "hard.db");
  // By its path this lies outside the stage folder, yet it is the same file as one inside it.
  fs::create_hard_link("Result.txt.stage/rows.csv", "staged.csv");
  const struct {
    const char* name;
    std::function<void(run::RunOptions&)> set;
    std::string said;  // "": no clash; "{dir}" the folder's whole path
    // Selects which list of files is searched: that of a report when true, that of a run
    // otherwise.
    bool report = false;
  } cases[] = {
      {"apart",
       [](run::RunOptions& o) {
         o.archive = "runs.db";
         o.exports = {"rows.csv", "rows.jsonl"};
         o.exportNew = {"new.csv"};
         o.summaryFile = "s.json";
       },
       ""},
      {"the same name",
       [](run::RunOptions& o) {
         o.archive = "runs.db";
         o.summaryFile = "runs.db";
       },
       "--summary runs.db is the same file as --archive runs.db: give each its own file"},
      {"./ and ../ forms",
       [&](run::RunOptions& o) {
         // With the work folder as the start, "sub/.." is the folder itself, the next ".." its
         // parent, and the folder's name leads back in, so both options reach the same runs.db.
         o.archive = "./runs.db";
         o.summaryFile = "sub/../../" + folder + "/runs.db";
       },
       "--summary sub/../../" + folder +
           "/runs.db is the same file as --archive ./runs.db: give each its own file"},
      {"a symbolic link",
       [](run::RunOptions& o) {
         o.exports = {"rows.csv"};
         o.exportNew = {"link.csv"};
       },
       "--export-new link.csv is the same file as --export rows.csv: give each its own file"},
      {"a link to a file not made yet",
       [](run::RunOptions& o) {
         // Neither name has a file behind it: the link resolves to not-yet.csv, and the other
         // option names that directly.
         o.exports = {"dangling.csv"};
         o.exportGone = {"./not-yet.csv"};
       },
       "--export-gone ./not-yet.csv is the same file as --export dangling.csv: give each its own "
       "file"},
      {"a hard link",
       [](run::RunOptions& o) {
         o.archive = "runs.db";
         o.summaryFile = "hard.db";
       },
       "--summary hard.db is the same file as --archive runs.db: give each its own file"},
      {"the archive's write-ahead log",
       [](run::RunOptions& o) {
         // No log exists on disk at this point; its name is derived from the archive's, so the
         // clash is found before SQLite would create it.
         o.archive = "runs.db";
         o.summaryFile = "runs.db-wal";
       },
       "--summary runs.db-wal is the same file as runs.db-wal, the write-ahead log of --archive "
       "runs.db: give each its own file"},
      {"the log of an archive named through a link, as SQLite names it",
       [](run::RunOptions& o) {
         // SQLite names its side files after the database that the link leads to, so the index
         // belongs to runs.db and not link.db. The message therefore gives the resolved path in
         // full.
         o.archive = "link.db";
         o.summaryFile = "runs.db-shm";
       },
       "--summary runs.db-shm is the same file as {dir}/runs.db-shm, the shared-memory index of "
       "--archive link.db: give each its own file"},
      {"the archive over the rows", [](run::RunOptions& o) { o.archive = "Result.txt"; },
       "--archive Result.txt is the same file as the run's own Result.txt: give each its own "
       "file"},
      {"an export and the new rows",
       [](run::RunOptions& o) {
         o.exports = {"rows.csv"};
         o.exportNew = {"rows.csv"};
       },
       "--export-new rows.csv is the same file as --export rows.csv: give each its own file"},
      {"the archive and an export",
       [](run::RunOptions& o) {
         o.archive = "rows.csv";
         o.exports = {"rows.csv"};
       },
       "--export rows.csv is the same file as --archive rows.csv: give each its own file"},
      {"the summary's temporary file",
       [](run::RunOptions& o) {
         // The summary is first written as s.json.new, so that name is taken as well, though no
         // option spells it as the summary.
         o.archive = "s.json.new";
         o.summaryFile = "s.json";
       },
       "s.json.new, the temporary file of --summary s.json is the same file as --archive "
       "s.json.new: give each its own file"},
      {"a file in the stage folder",
       [](run::RunOptions& o) { o.summaryFile = "Result.txt.stage/s.json"; },
       "--summary Result.txt.stage/s.json is inside the run's own stage folder Result.txt.stage, "
       "which is removed: give each its own file"},
      {"a hard link to a staged file", [](run::RunOptions& o) { o.exports = {"staged.csv"}; },
       "--export staged.csv is inside the run's own stage folder Result.txt.stage, which is "
       "removed: give each its own file"},
      {"a keywords file the rows would replace",
       [](run::RunOptions& o) {
         // One of the two is only read, but the other is written, and that is enough for a clash.
         o.keywordsFiles = {"list.txt"};
         o.exports = {"list.txt"};
       },
       "--export list.txt is the same file as --keywords-file list.txt: give each its own file"},
      {"two files only read",
       [](run::RunOptions& o) {
         // Both are inputs, and sharing a file that nothing writes does no harm, so no clash is
         // reported even though the two names resolve to one file.
         o.keywordsFiles = {"list.txt"};
         o.passwordFile = "./list.txt";
       },
       ""},
      {"report: --out over the archive",
       [](run::RunOptions& o) {
         o.archive = "runs.db";
         o.reportOut = "./runs.db";
       },
       "--out ./runs.db is the same file as --archive runs.db: give each its own file", true},
      {"report: --pdf over --out",
       [](run::RunOptions& o) {
         o.archive = "runs.db";
         o.reportOut = "report.html";
         o.reportPdf = "sub/../report.html";
       },
       "--pdf sub/../report.html is the same file as --out report.html: give each its own file",
       true},
      {"report: --pdf over the archive's journal",
       [](run::RunOptions& o) {
         // The rollback journal counts among the archive's side files too, just like the log and
         // the index, and for a report as well as for a run.
         o.archive = "runs.db";
         o.reportOut = "report.html";
         o.reportPdf = "runs.db-journal";
       },
       "--pdf runs.db-journal is the same file as runs.db-journal, the rollback journal of "
       "--archive runs.db: give each its own file",
       true},
      {"report: apart",
       [](run::RunOptions& o) {
         o.archive = "runs.db";
         o.reportOut = "report.html";
         o.reportPdf = "report.pdf";
       },
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so that an option set by one case cannot cause a clash in the next.
    run::RunOptions options;
    c.set(options);
    const auto clash = run::FindFileClash(c.report ? run::FilesOfReport(options)
                                                   : run::FilesOfRun(options, Own()));
    if (c.said.empty()) {
      EXPECT_FALSE(clash) << clash->message;
    } else {
      // Has to be an ASSERT, since the message is read through the result just below; it ends the
      // whole test, so later cases are not run after such a failure.
      ASSERT_TRUE(clash);
      std::string said = c.said;
      // The work folder's path differs from run to run, so the five characters of {dir} are
      // replaced here. The canonical form is used because the expected path has its links
      // resolved.
      if (const auto at = said.find("{dir}"); at != std::string::npos)
        said.replace(at, 5, fs::canonical(dir.path()).string());
      EXPECT_EQ(clash->message, said);
    }
  }
  // Nothing was made, cut or removed by looking.
  EXPECT_EQ(fakes::ReadFile("runs.db"), "SQLite format 3");
  EXPECT_EQ(fakes::ReadFile("rows.csv"), "keyword,page\r\n");
  // Following the dangling link must not create its target, and naming the run's own Result.txt
  // must not create that either.
  EXPECT_FALSE(fs::exists("not-yet.csv"));
  EXPECT_FALSE(fs::exists("Result.txt"));
}

// The summary is not to be written over what it clashes with; anything else
// a refused run may still tell in it.
TEST(FileClash, SaysWhetherTheSummaryIsOneOfTheTwo) {
  fakes::ScopedWorkDir dir;
  run::RunOptions options;
  options.archive = "runs.db";
  options.summaryFile = "runs.db-wal";
  auto clash = run::FindFileClash(run::FilesOfRun(options, Own()));
  ASSERT_TRUE(clash);
  // The log is not named by an option itself, but it belongs to the archive, so the clash involves
  // --archive as well as --summary.
  EXPECT_TRUE(clash->Involves("--summary"));
  EXPECT_TRUE(clash->Involves("--archive"));
  // Moves the summary out of the way while the archive stays set, so the only clash left is the
  // one between the two exports below.
  options.summaryFile = "s.json";
  options.exports = {"Result.txt.csv"};
  options.exportNew = {"./Result.txt.csv"};
  clash = run::FindFileClash(run::FilesOfRun(options, Own()));
  ASSERT_TRUE(clash);
  EXPECT_FALSE(clash->Involves("--summary"));
}

}  // namespace
