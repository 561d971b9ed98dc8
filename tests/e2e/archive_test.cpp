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
  EXPECT_NE(
      second.err.find("harvested 3 pages, " + std::to_string(listed) + " rows (0 new, 0 gone)"),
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

// A run ends; two uploads appear and three files are taken down; the next run
// is killed outright, then resumed. Whatever the point of the kill, the
// archive holds two runs, and the resumed one tells what an unbroken run
// would: every row once, the two uploads new, the three take-downs gone.
TEST_P(ArchiveKillTest, AResumedRunTellsWhatAnUnbrokenRunWould) {
  const auto first = Run(Archived({}));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  site->SetUploads(2);
  site->SetTakedowns(3);
  const int listed = static_cast<int>(site->catalogue().Search(kKeyword, 2).size()) - 3;
  extraEnv["HARVESTER_FAILPOINT"] = GetParam().failpoint;
  const auto killed = Run(Archived({"--export-gone", "gone.jsonl"}));
  ASSERT_EQ(killed.exitCode, -1) << "not killed at " << GetParam().failpoint << ":\n" << killed.err;
  ASSERT_TRUE(
      WaitFor([&] { return ProcessesMentioning((tmp() / kProfilePrefix).string()).empty(); }, 30s));
  EXPECT_EQ(Integrity(), "ok");
  extraEnv.erase("HARVESTER_FAILPOINT");
  const auto resumed = Run(Archived({"--resume", "--export-gone", "gone.jsonl"}));
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  const Json summary = Summary(runDir);
  EXPECT_EQ(summary["new_rows"], 2) << resumed.err;
  EXPECT_EQ(summary["gone_rows"], 3) << resumed.err;
  EXPECT_EQ(summary["keywords"][0]["gone_rows"], 3);
  EXPECT_NE(resumed.err.find(" rows (2 new, 3 gone)"), std::string::npos) << resumed.err;
  EXPECT_EQ(Query("SELECT count(*) FROM runs"), 2);
  EXPECT_EQ(Query("SELECT count(*) FROM runs WHERE ended IS NOT NULL AND exit_code = 0"), 2);
  EXPECT_EQ(Query("SELECT count(*) FROM rows r JOIN searches s ON s.id = r.search WHERE s.run = 2"),
            listed);
  EXPECT_EQ(Query("SELECT sum(new) FROM rows"), listed - 2 + 3 + 2) << "each row new once";
  EXPECT_EQ(Query("SELECT count(*) FROM identities i WHERE NOT EXISTS "
                  "(SELECT 1 FROM rows r WHERE r.identity = i.id)"),
            0)
      << "no identity that no row names";
  // Where each gone row was last seen: the first run, on page 1.
  std::istringstream gone(fakes::ReadFile(runDir / "gone.jsonl"));
  int goneLines = 0;
  for (std::string line; std::getline(gone, line); ++goneLines) {
    const Json row = Json::parse(line, nullptr, false);
    EXPECT_EQ(row["last_seen_run"], 1) << line;
    EXPECT_EQ(row["page"], 1) << line;
  }
  EXPECT_EQ(goneLines, 3);
  EXPECT_EQ(Integrity(), "ok");
  ExpectNothingLeftBehind(resumed);
}

INSTANTIATE_TEST_SUITE_P(Kills, ArchiveKillTest,
                         ::testing::Values(KillPoint{"BeforeTheRunIsRecorded", "journal-started"},
                                           KillPoint{"RightAfterTheRunIsRecorded", "run-recorded"},
                                           KillPoint{"WhileTheFirstPageLoads", "page-loading:1"},
                                           KillPoint{"InTheMiddleOfAPage", "row-journaled:15"},
                                           KillPoint{"RightAfterAPageWentIn", "page-archived:2"},
                                           KillPoint{"WhileAPictureIsTaken", "picture-taken:2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run thrown away with --discard-unfinished saw nothing: the uploads it
// recorded before its kill are new to the run that throws it away.
TEST_F(ArchiveTest, UploadsFirstSeenByARunThrownAwayAreNewToTheNext) {
  ASSERT_EQ(Run(Archived({})).exitCode, 0);
  site->SetUploads(2);
  extraEnv["HARVESTER_FAILPOINT"] = "page-archived:1";
  ASSERT_EQ(Run(Archived({})).exitCode, -1);
  extraEnv.erase("HARVESTER_FAILPOINT");
  ASSERT_EQ(Query("SELECT sum(new) FROM rows r JOIN searches s ON s.id = r.search WHERE s.run = 2"),
            2);
  const auto anew = Run(Archived({"--discard-unfinished"}));
  ASSERT_EQ(anew.exitCode, 0) << anew.err;
  EXPECT_EQ(Summary(runDir)["new_rows"], 2) << anew.err;
  EXPECT_NE(anew.err.find("run #2 of the archive " + Archive().string() +
                          " is thrown away with the journal"),
            std::string::npos)
      << anew.err;
  EXPECT_EQ(Query("SELECT count(*) FROM runs WHERE id = 2 AND discarded = 1"), 1);
  EXPECT_EQ(Query("SELECT sum(new) FROM rows r JOIN searches s ON s.id = r.search WHERE s.run = 2"),
            0);
}

// --resume goes on only with the unfinished run its journal names: a journal
// that names a run of another archive is refused, and nothing is touched.
TEST_F(ArchiveTest, AResumeOfARunRecordedInAnotherArchiveIsRefused) {
  extraEnv["HARVESTER_FAILPOINT"] = "page-archived:1";
  ASSERT_EQ(Run(Archived({"--export", "rows.csv"})).exitCode, -1);
  extraEnv.erase("HARVESTER_FAILPOINT");
  const std::string result = fakes::ReadFile(runDir / "Result.txt");
  const std::string csv = fakes::ReadFile(runDir / "rows.csv");
  auto argv =
      Argv(site->rootUrl(), kKeyword,
           {"--archive", (work.path() / "other.db").string(), "--resume", "--export", "rows.csv"});
  const auto refused = Run(argv);
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_NE(refused.err.find("cannot resume: the journal's run was recorded in the archive " +
                             Archive().string()),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), result);
  EXPECT_EQ(fakes::ReadFile(runDir / "rows.csv"), csv);
}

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

// Three workers, each on a thread of its own, record their keywords into the
// one archive at once: every row goes in once, each keyword's new rows are
// those of its own listing, and Result.txt is what one worker writes.
TEST_F(ArchiveTest, ThreeWorkersRecordIntoOneArchiveAtOnce) {
  const std::string seondeok = "\xEC\x84\xA0\xEB\x8D\x95\xEC\x97\xAC\xEC\x99\x95";  // 선덕여왕
  const std::vector<std::string> keywords = {kKeyword, kHaeundae, seondeok};
  const auto argv = Archived({"--keyword", kHaeundae, "--keyword", seondeok, "--jobs", "3"});
  struct {
    int uploads;
    std::vector<int> newRows;  // of each keyword
  } const runs[] = {
      {0,
       {static_cast<int>(ExpectedLines(kKeyword).size()),
        static_cast<int>(ExpectedLines(kHaeundae).size()),
        static_cast<int>(ExpectedLines(seondeok).size())}},
      // Two uploads appear in the first keyword's listing only.
      {2, {2, 0, 0}},
  };
  int recorded = 0;
  std::string written;  // Result.txt, which each run adds to
  for (const auto& c : runs) {
    SCOPED_TRACE(c.uploads);
    site->SetUploads(c.uploads);
    const auto r = Run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The uploads head the first keyword's listing, the newest first.
    const auto& uploads = site->catalogue().uploads();
    int listed = c.uploads;
    for (int i = c.uploads - 1; i >= 0; --i) {
      written += ToCp949(site::Catalogue::ExpectedResultLine(uploads[i])) + "\r\n";
    }
    for (const std::string& k : keywords) {
      written += ExpectedResult(k);
      listed += static_cast<int>(ExpectedLines(k).size());
    }
    EXPECT_TRUE(fakes::ReadFile(runDir / "Result.txt") == written) << "Result.txt is not as one "
                                                                      "worker writes it";
    const Json summary = Summary(runDir);
    int total = 0;
    for (std::size_t i = 0; i < keywords.size(); ++i) {
      EXPECT_EQ(summary["keywords"][i]["new_rows"], c.newRows[i]) << summary.dump(2);
      total += c.newRows[i];
    }
    EXPECT_EQ(summary["new_rows"], total);
    recorded += listed;
    const std::string lastRun = "(SELECT max(id) FROM runs)";
    EXPECT_EQ(Query("SELECT count(*) FROM rows r JOIN searches s ON s.id = r.search "
                    "WHERE s.run = " +
                    lastRun),
              listed);
    EXPECT_EQ(Query("SELECT count(*) FROM rows"), recorded);
    EXPECT_EQ(Query("SELECT count(*) FROM searches WHERE complete = 1 AND run = " + lastRun), 3);
    EXPECT_EQ(r.err.find("waiting for it"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Query("SELECT count(*) FROM identities"), Query("SELECT sum(new) FROM rows"));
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
