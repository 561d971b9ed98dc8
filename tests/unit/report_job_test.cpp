// `harvester report` without a browser: which runs it reports on, one line
// with exit 2 for what the operator has to fix, and any archive read as it
// is, without a byte written to it: read-only, on a read-only disk, of an
// older version, while a run writes to it; its pictures found from any
// folder.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>

#include "archive/ArchiveReader.h"
#include "archive/KeywordArchive.h"
#include "e2e/ScopedTmpfs.h"
#include "fakes/TempDir.h"
#include "harvest/SnapshotFile.h"
#include "report/ReportJob.h"
#include "summary/ExitCodes.h"
#include "util/Text.h"

namespace {

namespace fs = std::filesystem;

// Each test begins with runs.db holding two finished runs of the keyword "kkot": run 1 lists rows
// 0 to 2, run 2 rows 0 to 3. The figures the tests expect follow from this (4 rows in the last
// run, 7 in both, 4 of them new), so a change in SetUp changes them too.
class ReportJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    text::SetEncoding(text::Encoding::Utf8);
    // Two runs: the second lists one more row.
    for (int rows : {3, 4}) {
      std::ostringstream err;
      auto run = std::make_shared<archive::RunArchive>(
          file, archive::RunIdentity{"http://site.test/", work.path(), {"kkot"}, "{}"}, err);
      archive::KeywordArchive recorder(*run, err);
      recorder.Start("kkot", 0);
      for (int i = 0; i < rows; ++i) {
        // The number in the first cell is one more than the index in the name: i = 2 gives "3,ROW
        // 2,". Rows with the same cells in both runs count as already seen, which leaves only ROW
        // 3 new in the second run.
        recorder.Row(1, "u",
                     SavedRow{std::to_string(i + 1) + ",ROW " + std::to_string(i) + ",", 2, 1, i},
                     true);
      }
      recorder.PageEnded(1);
      run::KeywordReport ended;
      ended.keyword = "kkot";
      ended.complete = true;
      recorder.Ended(ended);
      run->End(run::RunReport{});
    }
  }

  // Sets just the two paths; tests that pick a run or a date set reportRun or reportSince on the
  // result.
  run::RunOptions Options(const fs::path& archive, const fs::path& out) const {
    run::RunOptions options;
    options.archive = archive;
    options.reportOut = out;
    return options;
  }

  // The file's bytes and the time it was last written.
  static std::pair<std::string, std::int64_t> Looked(const fs::path& f) {
    struct stat st {};
    EXPECT_EQ(::stat(f.c_str(), &st), 0) << f;
    // The time is in whole nanoseconds, 2 s and 5 ns giving 2000000005, so that a rewrite with the
    // very same bytes still makes the pair differ.
    return {fakes::ReadFile(f),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }

  // Declared before file, whose initializer calls work.path(): members are initialized in the
  // order they are declared.
  fakes::ScopedWorkDir work;
  fs::path file = work.path() / "runs.db";
};

TEST_F(ReportJobTest, ReadsAnyArchiveAndNeverWritesIt) {
  // Mounting can fail, which leaves a text in disk.error. Only the case that needs the disk looks
  // at it, so the other cases still run.
  harvester_e2e::ScopedTmpfs disk(work.path() / "disk", "size=1m");
  const struct {
    const char* name;
    // Called in the loop just before the report is made. An empty path means the archive could not
    // be set up; the loop records that as a failure and goes on with the next case.
    std::function<fs::path()> make;  // the archive, ready to be reported on
  } cases[] = {
      {.name = "a read-only file in a read-only folder",
       .make =
           [&] {
             fs::create_directory(work.path() / "ro");
             // The copy has to be made while the folder can still be written.
             fs::copy_file(file, work.path() / "ro" / "runs.db");
             fs::permissions(work.path() / "ro" / "runs.db", fs::perms::all,
                             fs::perm_options::remove);
             // Only the write bits go: the folder can still be searched, so the path to the
             // archive goes on resolving.
             fs::permissions(
                 work.path() / "ro",
                 fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                 fs::perm_options::remove);
             return work.path() / "ro" / "runs.db";
           }},
      // Where SQLite cannot make the WAL's shared index beside the file,
      // whoever runs the report.
      {.name = "on a read-only disk",
       .make =
           [&] {
             if (!disk.error.empty()) return fs::path();
             // Copied while the disk is still writable; the remount below then closes it to
             // writes.
             fs::copy_file(file, work.path() / "disk" / "runs.db");
             // A remount only changes the flags of what is already mounted there, so source, type
             // and data can be null.
             EXPECT_EQ(::mount(nullptr, (work.path() / "disk").c_str(), nullptr,
                               MS_REMOUNT | MS_RDONLY, nullptr),
                       0)
                 << std::strerror(errno);
             return work.path() / "disk" / "runs.db";
           }},
      {.name = "an archive of version 1, which a report does not bring up to date",
       .make =
           [&] {
             const fs::path old = work.path() / "v1.db";
             archive::Database db(old, archive::Database::Mode::kCreate);
             // Only the first schema step is applied, and user_version is set by hand below, so
             // the file stays at version 1.
             db.Execute(archive::SchemaSteps()[0]);
             // The tables are empty, so the first run, search and identity are each number 1, and
             // the later inserts refer to them by it. The row holds ROW 0 because the loop looks
             // for that name in the report of each archive.
             db.Execute(
                 "PRAGMA user_version = 1;"
                 "INSERT INTO runs(site, folder, keywords, options, version, started) "
                 "VALUES('http://site.test/', '/', '[\"kkot\"]', '{}', '1', "
                 "'2009-04-04T00:00:00Z');"
                 "INSERT INTO searches(run, keyword, position, pages) VALUES(1, 'kkot', 0, 1);"
                 "INSERT INTO identities(key, site, keyword, cells, first_run, last_run) "
                 "VALUES(x'01', 'http://site.test/', 'kkot', '1,ROW 0,', 1, 1);"
                 "INSERT INTO rows(search, page, ordinal, table_no, page_url, line, identity, new) "
                 "VALUES(1, 1, 0, 2, 'u', '1,ROW 0,', 1, 1)");
             return old;
           }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = c.make();
    if (archive.empty()) {
      ADD_FAILURE() << disk.error;
      continue;
    }
    // Taken after make() has finished, so that the writes which prepare the archive do not count
    // as the report's.
    const auto before = Looked(archive);
    std::ostringstream err;
    // The report goes into the work folder itself, because two of the archives lie where write
    // access was taken away.
    EXPECT_EQ(report::MakeReport(Options(archive, work.path() / "report.html"), err), run::kExitOk)
        << err.str();
    EXPECT_NE(fakes::ReadFile(work.path() / "report.html").find("<bdi>ROW 0</bdi>"),
              std::string::npos);
    EXPECT_EQ(Looked(archive), before) << "the archive was written";
  }
}

// Everything is read in one read transaction: rows a run records after the
// report began are neither in its rows nor in its summary.
TEST_F(ReportJobTest, ARunWritingMeanwhileCannotMakeTheReportContradictItself) {
  // The order is what is tested: Choose and Read come before the other run's writes, Rows after
  // them, all on one reader that stays open throughout.
  archive::ArchiveReader reader(file);
  const std::vector<std::int64_t> runs = reader.Choose({});
  const archive::ReportData data = reader.Read(runs);
  {
    std::ostringstream err;
    auto run = std::make_shared<archive::RunArchive>(
        file, archive::RunIdentity{"http://site.test/", work.path(), {"kkot"}, "{}"}, err);
    // Goes on with run 2, the last one and so the one the reader chose: the new rows then belong
    // to a run the report covers.
    run->Continue(2);
    archive::KeywordArchive recorder(*run, err);
    recorder.Start("kkot", 0);
    for (int i = 0; i < 30; ++i)
      recorder.Row(2, "u",
                   SavedRow{std::to_string(i + 1) + ",MORE " + std::to_string(i) + ",", 2, 2, i},
                   true);
    recorder.PageEnded(2);
    // Run 2 had one new row, ROW 3, and the 30 MORE rows are all unknown to the archive: 1 + 30 =
    // 31. This proves the rows were really stored while the reader was open.
    ASSERT_EQ(run->NewRows("kkot"), 31) << "the run went on writing: " << run->failure();
  }
  int rows = 0;
  reader.Rows(runs, "kkot", [&](const archive::ReportRow&) { ++rows; });
  // Four rows is run 2 as it stood at the start. Were Rows to see the later writes it would count
  // 34, and the summary and the list would disagree.
  EXPECT_EQ(data.total.rows, 4);
  EXPECT_EQ(rows, data.total.rows);
}

// A picture recorded relative to the run's folder (as runs did before they
// recorded where they were) is found from any folder; a run now records it
// whole.
TEST_F(ReportJobTest, PicturesAreFoundFromAnyFolder) {
  fs::create_directories(work.path() / "run" / "shots");
  fs::create_directories(work.path() / "elsewhere");
  const fs::path archive = work.path() / "run" / "runs.db";
  {
    // The relative folder "shots" below is resolved against the current folder, so the picture
    // lands in run/shots.
    fs::current_path(work.path() / "run");
    std::ostringstream err;
    auto run = std::make_shared<archive::RunArchive>(
        archive, archive::RunIdentity{"http://site.test/", work.path() / "run", {"kkot"}, "{}"},
        err);
    archive::KeywordArchive recorder(*run, err);
    recorder.Start("kkot", 0);
    recorder.Row(1, "u", SavedRow{"1,ROW,", 2, 1, 0}, true);
    recorder.PageEnded(1);
    // Three bytes a pixel, so 64 x 48 x 3 = 9216 bytes, all the same grey.
    browser::RgbImage image{64, 48, std::vector<unsigned char>(64 * 48 * 3, 0x80)};
    const fs::path shot = SaveJpeg("shots", "a.jpg", image);
    const std::int64_t search = run->Search("kkot", 0, err);
    // Both records point at the one file: table 2 gets the relative path exactly as written here,
    // table 3 goes through the recorder, which has to store the whole path.
    run->RecordPicture(search, 1, 2, {"shots/a.jpg", "2009-04-04T00:30:05Z", ""}, err);
    recorder.Picture(1, 3, shot, std::tm{});
  }
  {
    archive::Database db(archive, archive::Database::Mode::kReadOnly);
    // Sorted by table, so the relative path of table 2 comes first and the whole path of table 3
    // second.
    archive::Statement paths(db, "SELECT path FROM pictures ORDER BY table_no");
    ASSERT_TRUE(paths.Step());
    EXPECT_EQ(paths.Text(0), "shots/a.jpg");
    ASSERT_TRUE(paths.Step());
    EXPECT_EQ(paths.Text(0), (work.path() / "run" / "shots" / "a.jpg").string());
  }
  // From here "shots/a.jpg" no longer resolves against the current folder, and the relative
  // "report.html" is written into elsewhere.
  fs::current_path(work.path() / "elsewhere");
  std::ostringstream err;
  ASSERT_EQ(report::MakeReport(Options(archive, "report.html"), err), run::kExitOk) << err.str();
  const std::string page = fakes::ReadFile(work.path() / "elsewhere" / "report.html");
  EXPECT_NE(page.find("<img class=\"thumbnail\""), std::string::npos);
  EXPECT_EQ(page.find("no longer there"), std::string::npos);
}

TEST_F(ReportJobTest, ReportsOnTheLastRunUnlessAskedForOthers) {
  // A run of 0 and an empty date mean nothing was asked for. Run 2 has 4 rows, 1 of them new; run
  // 1 has 3, all new; both together make 3 + 4 = 7 rows and 3 + 1 = 4 new.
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
    // Compared whole, so a successful report may say this one line and nothing more.
    EXPECT_EQ(err.str(), "harvester: the report of " + std::string(c.said) + " is in " +
                             (work.path() / "report.html").string() + "\n");
    EXPECT_NE(fakes::ReadFile(work.path() / "report.html").find("<dd id=\"new-rows\">"),
              std::string::npos);
  }
}

// A third run lists two of the second's four rows: the two others are gone
// since run #2, shown first, beside the new ones, and said in the figures.
TEST_F(ReportJobTest, RowsGoneSinceTheSearchBeforeComeFirst) {
  {
    std::ostringstream err;
    auto run = std::make_shared<archive::RunArchive>(
        file, archive::RunIdentity{"http://site.test/", work.path(), {"kkot"}, "{}"}, err);
    archive::KeywordArchive recorder(*run, err);
    recorder.Start("kkot", 0);
    // ROW 2 and ROW 3 are left out, which makes them the two gone rows.
    for (int i : {0, 1}) {
      recorder.Row(1, "u",
                   SavedRow{std::to_string(i + 1) + ",ROW " + std::to_string(i) + ",", 2, 1, i},
                   true);
    }
    recorder.PageEnded(1);
    run::KeywordReport ended;
    ended.keyword = "kkot";
    ended.complete = true;
    recorder.Ended(ended);
    run->End(run::RunReport{});
  }
  std::ostringstream err;
  ASSERT_EQ(report::MakeReport(Options(file, work.path() / "report.html"), err), run::kExitOk)
      << err.str();
  const std::string page = fakes::ReadFile(work.path() / "report.html");
  EXPECT_NE(page.find("<strong class=\"gone-count\">2 gone since run #2</strong>"),
            std::string::npos);
  // The whole table row is matched, mark and cells in order; ROW 2 carries the number 3 because
  // numbers start at 1.
  const std::size_t gone = page.find(
      "<tr class=\"gone\"><td class=\"mark\"><span class=\"gone-mark\">gone</span></td>"
      "<td><bdi>3</bdi></td><td><bdi>ROW 2</bdi></td></tr>");
  ASSERT_NE(gone, std::string::npos);
  EXPECT_NE(page.find("<bdi>ROW 3</bdi>"), std::string::npos);
  EXPECT_LT(gone, page.find("<details class=\"seen\">"));
}

TEST_F(ReportJobTest, WhatTheOperatorMustFixIsOneLineAndExitTwo) {
  // No case may create this file; the loop checks that after each one.
  const fs::path out = work.path() / "r.html";
  // Every page but the first (the tables' names) overwritten.
  const fs::path damaged = work.path() / "damaged.db";
  {
    std::string bytes = fakes::ReadFile(file);
    ASSERT_GT(bytes.size(), 4096u);
    // With SQLite's default page size of 4096 bytes the first page, with the file header, stays
    // intact, so the damage is met only when other pages are read.
    std::fill(bytes.begin() + 4096, bytes.end(), '\x5A');
    std::ofstream(damaged, std::ios::binary) << bytes;
  }
  const struct {
    const char* name;
    run::RunOptions options;
    // How the line begins after "harvester: "; more may follow it, such as the reason a file
    // cannot be opened.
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
      {.name = "a damaged archive",
       .options = Options(damaged, out),
       .said = "the archive " + damaged.string() +
               " is damaged (database disk image is malformed): restore it from a copy"},
      {.name = "no such run",
       .options =
           [&] {
             // The lambda is called on the spot, so options holds a finished value when the loop
             // starts.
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
             // Each setting is valid alone, run 1 and a readable date, so only their combination
             // can be refused.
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
    // rfind from position 0 matches only at the very start, so nothing may be printed before the
    // message.
    EXPECT_EQ(said.rfind("harvester: " + c.said, 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
