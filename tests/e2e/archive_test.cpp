// `harvester run --archive`: runs of the demo site recorded in one SQLite
// archive, what is new from one run to the next (wherever a row moved), a
// run killed and resumed that counts nothing twice, two runs at once on one
// archive, and an archive that cannot be used refused before any browser
// starts. --export-new and --notify ride along on the same runs.
#include <nlohmann/json.hpp>

#include "HarvesterRunFixture.h"
#include "ScopedTmpfs.h"
#include "archive/Sqlite.h"
#include "unit/scripted_http_server.h"

namespace {

using namespace harvester_e2e;
using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kHaeundae = "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80";  // 해운대

class ArchiveTest : public HarvesterRunTest {
 protected:
  fs::path Archive() const { return work.path() / "runs.db"; }

  std::vector<std::string> Archived(std::vector<std::string> extra,
                                    const std::string& keyword = kKeyword) const {
    extra.insert(extra.begin(), {"--archive", Archive().string(), "--summary", "summary.json"});
    return Argv(site->rootUrl(), keyword, extra);
  }
  Json Summary(const fs::path& dir) const {
    return Json::parse(fakes::ReadFile(dir / "summary.json"), nullptr, false);
  }
  std::int64_t Query(const std::string& sql) const {
    archive::Database db(Archive(), archive::Database::Mode::kReadWrite);
    return db.QueryInt(sql);
  }
  std::string Integrity() const {
    archive::Database db(Archive(), archive::Database::Mode::kReadWrite);
    archive::Statement check(db, "PRAGMA integrity_check");
    return check.Step() ? check.Text(0) : "";
  }
  // The lines of the CSV file (its byte-order mark and header row dropped).
  std::vector<std::string> CsvRows(const fs::path& file) const {
    std::istringstream in(fakes::ReadFile(file));
    std::vector<std::string> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) rows.push_back(line);
    return rows;
  }
  // What the CSV export says of an item of the 꽃남 listing on page `page`.
  static std::string CsvRow(const site::Item& item, int page) {
    std::string line = site::Catalogue::ExpectedResultLine(item);
    line.pop_back();
    return kKeyword + "," + std::to_string(page) + "," + line + "\r";
  }
};

TEST_F(ArchiveTest, ThreeRunsTellWhatIsNewWhereverItMoved) {
  const int listed = static_cast<int>(ExpectedLines(kKeyword).size());
  const auto first = Run(Archived({}));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.err.find("page 1: 10 rows (10 new), 1 snapshots so far"), std::string::npos)
      << first.err;
  Json summary = Summary(runDir);
  EXPECT_EQ(summary["new_rows"], listed) << summary.dump(2);
  EXPECT_EQ(summary["keywords"][0]["new_rows"], listed);

  // The second run tells a hook that nobody answers: it says so, without the
  // hook's secrets, and its exit status stays 0.
  const std::string deadHook =
      "http://ops:HOOK-PASSWORD@127.0.0.1:" + std::to_string(UnusedPort()) + "/h?token=HOOK-TOKEN";
  const auto second = Run(Archived({"--notify", deadHook}));
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.err.find("page 1: 10 rows (0 new)"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("harvested 3 pages, " + std::to_string(listed) + " rows (0 new)"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(Summary(runDir)["new_rows"], 0);
  EXPECT_NE(second.err.find("harvester: the summary could not be sent to the web hook "
                            "http://127.0.0.1:"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(second.err.find("HOOK-PASSWORD"), std::string::npos);
  EXPECT_EQ(second.err.find("HOOK-TOKEN"), std::string::npos);

  // Two uploads, listed first: every row moves down two places, some onto
  // the next page; only the uploads are new.
  site->SetUploads(2);
  test_http::ScriptedHttpServer hook({test_http::Reply{}});
  const auto third =
      Run(Archived({"--export-new", "new.csv", "--notify", hook.url() + "/harvest?key=K"}));
  ASSERT_EQ(third.exitCode, 0) << third.err;
  summary = Summary(runDir);
  EXPECT_EQ(summary["new_rows"], 2) << summary.dump(2);
  EXPECT_EQ(summary["totals"]["rows"], listed + 2);
  const auto& uploads = site->catalogue().uploads();
  EXPECT_EQ(CsvRows(runDir / "new.csv"),
            (std::vector<std::string>{CsvRow(uploads[1], 1), CsvRow(uploads[0], 1)}));
  const auto told = hook.asked();
  ASSERT_EQ(told.size(), 1u) << third.err;
  EXPECT_EQ(told[0].target, "/harvest?key=K");
  const Json posted = Json::parse(told[0].body, nullptr, false);
  EXPECT_EQ(posted["new_rows"], 2) << told[0].body;
  EXPECT_EQ(posted["keywords"][0]["new_rows"], 2);
  EXPECT_NE(third.err.find("the summary was sent to the web hook"), std::string::npos);

  EXPECT_EQ(Query("SELECT count(*) FROM runs"), 3);
  EXPECT_EQ(Query("SELECT count(*) FROM rows"), 3 * listed + 2);
  EXPECT_EQ(Query("SELECT count(*) FROM identities"), listed + 2);
  EXPECT_EQ(Query("SELECT count(*) FROM runs WHERE outcome = 'done' AND exit_code = 0"), 3);
  // The password is nowhere in the archive.
  EXPECT_EQ(fakes::ReadFile(Archive()).find(options.password), std::string::npos);
  ExpectNothingLeftBehind(third);
}

struct KillPoint {
  const char* name;
  const char* failpoint;
  friend void PrintTo(const KillPoint& c, std::ostream* os) { *os << c.name; }
};

class ArchiveKillTest : public ArchiveTest, public ::testing::WithParamInterface<KillPoint> {};

// Killed outright, then resumed: the same run goes on in the archive, each
// row is recorded and counted new once, and the file is sound.
TEST_P(ArchiveKillTest, AResumedRunCountsEachNewRowOnce) {
  const int listed = static_cast<int>(ExpectedLines(kKeyword).size());
  extraEnv["HARVESTER_FAILPOINT"] = GetParam().failpoint;
  const auto killed = Run(Archived({}));
  ASSERT_EQ(killed.exitCode, -1) << "not killed at " << GetParam().failpoint << ":\n" << killed.err;
  ASSERT_TRUE(
      WaitFor([&] { return ProcessesMentioning((tmp() / kProfilePrefix).string()).empty(); }, 30s));
  EXPECT_EQ(Integrity(), "ok");
  extraEnv.erase("HARVESTER_FAILPOINT");
  const auto resumed = Run(Archived({"--resume"}));
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(Summary(runDir)["new_rows"], listed) << resumed.err;
  EXPECT_EQ(Query("SELECT count(*) FROM runs"), 1);
  EXPECT_EQ(Query("SELECT resumed FROM runs"), 1);
  EXPECT_EQ(Query("SELECT count(*) FROM rows"), listed);
  EXPECT_EQ(Query("SELECT sum(new) FROM rows"), listed);
  EXPECT_EQ(Query("SELECT count(*) FROM pictures"), 3) << "one per page, none taken twice";
  EXPECT_EQ(Integrity(), "ok");
  ExpectNothingLeftBehind(resumed);
}

INSTANTIATE_TEST_SUITE_P(Kills, ArchiveKillTest,
                         ::testing::Values(KillPoint{"InTheMiddleOfAPage", "row-journaled:15"},
                                           KillPoint{"RightAfterAPageWentIn", "page-archived:2"},
                                           KillPoint{"WhileAPictureIsTaken", "picture-taken:2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two runs at once on one archive, one of them with workers on two browsers,
// each on a thread of its own: both go in whole, and each row is new for one
// of them only.
TEST_F(ArchiveTest, TwoRunsAtOnceOnOneArchive) {
  const int listed =
      static_cast<int>(ExpectedLines(kKeyword).size() + ExpectedLines(kHaeundae).size());
  fakes::ScopedWorkDir other;
  const auto a = Start(Archived({"--keyword", kHaeundae}));
  auto argv = Archived({"--keyword", kHaeundae, "--jobs", "2", "--browsers", "2"});
  const auto b = std::make_unique<fakes::RunningProcess>(argv, other.path(), RunEnv());
  const auto ra = a->Wait(120s), rb = b->Wait(120s);
  ASSERT_EQ(ra.exitCode, 0) << ra.err;
  ASSERT_EQ(rb.exitCode, 0) << rb.err;
  EXPECT_EQ(Query("SELECT count(*) FROM runs"), 2);
  EXPECT_EQ(Query("SELECT count(*) FROM rows"), 2 * listed);
  EXPECT_EQ(Query("SELECT count(*) FROM identities"), listed);
  EXPECT_EQ(Summary(runDir)["new_rows"].get<int>() + Summary(other.path())["new_rows"].get<int>(),
            listed);
  EXPECT_EQ(Integrity(), "ok");
}

// Two options naming one file, the archive among them (by its name, another
// form of it, a link or a hard link), are refused before anything is opened:
// exit 2, one line naming both, no browser, and the archive byte for byte as
// it was, still an archive; the summary that would have replaced it is not
// written.
TEST_F(ArchiveTest, TwoOptionsNamingOneFileAreRefusedWithNothingTouched) {
  ASSERT_EQ(Run(Archived({})).exitCode, 0);
  const std::string archived = fakes::ReadFile(Archive());
  const std::string rows = fakes::ReadFile(runDir / "Result.txt");
  const std::string summary = fakes::ReadFile(runDir / "summary.json");
  fs::create_symlink("runs.db", runDir / "link.csv");
  fs::create_hard_link(Archive(), runDir / "hard.json");
  const std::size_t requests = site->AccessLog().size();
  const std::string harvester = (fakes::BinaryDir() / "harvester").string();
  const std::string db = Archive().string();
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::string said;
  } cases[] = {
      {"the summary over the archive",
       Argv(site->rootUrl(), kKeyword, {"--archive", db, "--summary", "runs.db"}),
       "--summary runs.db is the same file as --archive " + db},
      {"the summary over the archive's hard link",
       Argv(site->rootUrl(), kKeyword, {"--archive", "runs.db", "--summary", "hard.json"}),
       "--summary hard.json is the same file as --archive runs.db"},
      {"the new rows through a link to the archive",
       Argv(site->rootUrl(), kKeyword, {"--archive", "./runs.db", "--export-new", "link.csv"}),
       "--export-new link.csv is the same file as --archive ./runs.db"},
      {"the report over its archive",
       {harvester, "report", "--archive", "runs.db", "--out", db},
       "--out " + db + " is the same file as --archive runs.db"},
      {"the PDF over the archive",
       {harvester, "report", "--archive", "runs.db", "--out", "report.html", "--pdf", "hard.json"},
       "--pdf hard.json is the same file as --archive runs.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Run(c.argv);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err, "harvester: " + c.said + ": give each its own file\n");
    EXPECT_EQ(fakes::ReadFile(Archive()), archived);
    EXPECT_EQ(fakes::ReadFile(runDir / "summary.json"), summary);
  }
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), rows);
  EXPECT_FALSE(fs::exists(runDir / "report.html"));
  EXPECT_EQ(site->AccessLog().size(), requests) << "a browser reached the site";
  EXPECT_EQ(Integrity(), "ok");
  EXPECT_EQ(Query("SELECT count(*) FROM runs"), 1);
}

// An archive that cannot be used is one clear line and exit 2 before any
// browser starts (the browser named here would leave a mark).
TEST_F(ArchiveTest, AnArchiveThatCannotBeUsedIsRefusedBeforeTheBrowserStarts) {
  const fs::path marker = work.path() / "browser-started";
  const fs::path browser = work.path() / "browser.sh";
  std::ofstream(browser) << "#!/bin/sh\ntouch '" << marker.string() << "'\nexit 1\n";
  fs::permissions(browser, fs::perms::owner_all);
  ScopedTmpfs readOnly(work.path() / "ro", "size=1m");
  const struct {
    const char* name;
    fs::path archive;
    std::function<void(const fs::path&)> make;
    const char* said;
  } cases[] = {
      {.name = "not SQLite",
       .archive = work.path() / "notes.db",
       .make = [](const fs::path& f) { std::ofstream(f) << "keyword,page\r\n"; },
       .said = "is not a harvester archive"},
      {.name = "a newer version",
       .archive = work.path() / "newer.db",
       .make =
           [](const fs::path& f) {
             archive::Database db(f, archive::Database::Mode::kCreate);
             db.Execute("CREATE TABLE t(x); PRAGMA user_version = 7");
           },
       .said = "was written by a newer harvester (archive version 7"},
      {.name = "read-only",
       .archive = work.path() / "ro" / "runs.db",
       .make =
           [&](const fs::path& f) {
             {
               archive::Database db(f, archive::Database::Mode::kCreate);
               db.Execute("CREATE TABLE t(x); DROP TABLE t");
             }
             if (readOnly.error.empty()) {
               ASSERT_EQ(::mount(nullptr, f.parent_path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                                 nullptr),
                         0)
                   << std::strerror(errno);
             }
           },
       .said = "is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.archive.parent_path().filename() == "ro" && !readOnly.error.empty()) {
      std::cerr << "skipped the read-only case: " << readOnly.error << "\n";
      continue;
    }
    c.make(c.archive);
    const auto r = Run(Argv(site->rootUrl(), kKeyword,
                            {"--archive", c.archive.string(), "--browser", browser.string()}));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 1) << r.err;
    EXPECT_NE(r.err.find("harvester: the archive " + c.archive.string() + " " + c.said),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(marker)) << "the browser was started";
    EXPECT_FALSE(fs::exists(runDir / "Result.txt"));
  }
  // New rows are the archive's to tell.
  const auto r = Run(
      Argv(site->rootUrl(), kKeyword, {"--export-new", "new.csv", "--browser", browser.string()}));
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(r.err,
            "harvester: --export-new needs --archive FILE (or archive = in the config "
            "file): the archive is what tells new rows from rows seen before\n");
  EXPECT_FALSE(fs::exists(marker)) << "the browser was started";
}

}  // namespace
