// The archive of runs on a real SQLite file: what is new from one run to the
// next, a resumed run that counts nothing twice, pages that go in whole, two
// writers on one file, and the files it refuses or brings up to date.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "archive/ArchiveReader.h"
#include "archive/GoneRowsExport.h"
#include "archive/KeywordArchive.h"
#include "archive/NewRowsExport.h"
#include "archive/RunArchive.h"
#include "archive/Schema.h"
#include "archive/Sqlite.h"
#include "fakes/TempDir.h"
#include "util/Text.h"

namespace {

namespace fs = std::filesystem;
using archive::ArchiveError;
using archive::Database;
using archive::KeywordArchive;
using archive::RunArchive;
using archive::RunIdentity;

constexpr const char* kSite = "http://site.test/";
constexpr const char* kKeyword = "kkot";

// A row line as Result.txt holds it: each cell ends in ",".
std::string Line(int number) {
  return std::to_string(number) + ",KKOT EPISODE " + std::to_string(number) + ",700 MB,2009-04-04,";
}

// The lines of the listing `numbers`, ten to a page.
std::vector<std::vector<std::string>> Pages(const std::vector<int>& numbers) {
  std::vector<std::vector<std::string>> pages;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i % 10 == 0) pages.emplace_back();
    pages.back().push_back(Line(numbers[i]));
  }
  return pages;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

class ArchiveTest : public ::testing::Test {
 protected:
  // The encoding is the process's: the tests after these find it as it was.
  void SetUp() override {
    encodingBefore = text::CurrentEncoding();
    text::SetEncoding(text::Encoding::Utf8);
  }
  void TearDown() override { text::SetEncoding(encodingBefore); }
  text::Encoding encodingBefore = text::Encoding::Cp949;

  RunIdentity Identity(const std::string& site = kSite) const {
    return RunIdentity{site, work.path(), {kKeyword}, "{}"};
  }

  // One run of `keyword` that harvests `pages` to their end; its new rows.
  int Run(const std::vector<std::vector<std::string>>& pages, const std::string& site = kSite,
          const std::string& keyword = kKeyword) {
    auto run = std::make_shared<RunArchive>(file, Identity(site), err);
    KeywordArchive recorder(*run, err);
    const int newRows = Search(recorder, pages, keyword);
    run->End(run::RunReport{});
    EXPECT_EQ(run->failure(), "");
    return newRows;
  }

  // The search of `keyword` through `pages` (to their end unless `cut`, as a
  // stop or --max-pages leaves one), recorded; its new rows in the run.
  static int Search(KeywordArchive& recorder, const std::vector<std::vector<std::string>>& pages,
                    const std::string& keyword = kKeyword, bool cut = false) {
    return Searched(recorder, pages, keyword, cut).newRows.value_or(-1);
  }
  static run::KeywordReport Searched(KeywordArchive& recorder,
                                     const std::vector<std::vector<std::string>>& pages,
                                     const std::string& keyword = kKeyword, bool cut = false) {
    recorder.Start(keyword, 0);
    for (std::size_t p = 0; p < pages.size(); ++p) {
      const int page = static_cast<int>(p) + 1;
      for (std::size_t i = 0; i < pages[p].size(); ++i) {
        recorder.Row(page, "http://site.test/search?page=" + std::to_string(page),
                     SavedRow{pages[p][i], 2, page, static_cast<int>(i)}, true);
      }
      recorder.PageEnded(page);
    }
    run::KeywordReport report;
    report.keyword = keyword;
    report.complete = !cut;
    if (cut) report.exitCode = 130;
    recorder.Ended(report);
    return report;
  }

  std::int64_t Count(const std::string& sql) {
    Database db(file, Database::Mode::kReadWrite);
    return db.QueryInt(sql);
  }

  fakes::ScopedWorkDir work;
  fs::path file = work.path() / "runs.db";
  std::ostringstream err;
};

TEST_F(ArchiveTest, ARowIsNewOnlyTheFirstTimeItsSiteAndKeywordListIt) {
  const std::vector<int> listed = Range(1, 25);
  EXPECT_EQ(Run(Pages(listed)), 25) << "a first run finds every row new";
  EXPECT_EQ(Run(Pages(listed)), 0) << "the same listing again has nothing new";

  // Two uploads at the top push every row down: rows change pages, and
  // only the two uploads are new, wherever they stand.
  std::vector<int> uploaded = {1002, 1001};
  uploaded.insert(uploaded.end(), listed.begin(), listed.end());
  EXPECT_EQ(Run(Pages(uploaded)), 2);

  // The same rows of another keyword, or on another site, were never seen.
  EXPECT_EQ(Run(Pages(listed), kSite, "other"), 25);
  EXPECT_EQ(Run(Pages(listed), "http://mirror.test/"), 25);
  EXPECT_EQ(Count("PRAGMA user_version"), archive::kSchemaVersion);
}

// One archive open for many searches (the window's): each search after
// NextRun is a run of its own, even for an archive opened to go on with a run,
// and counts as new only what no run before it listed.
TEST_F(ArchiveTest, NextRunMakesEachSearchARunOfItsOwn) {
  const std::vector<int> listed = Range(1, 25);
  ASSERT_EQ(Run(Pages(listed)), 25);
  std::vector<int> uploaded = {1002, 1001};
  uploaded.insert(uploaded.end(), listed.begin(), listed.end());
  struct {
    std::vector<int> listing;
    int newRows;
  } const searches[] = {{listed, 0}, {listed, 0}, {uploaded, 2}, {uploaded, 0}};

  auto run = std::make_shared<RunArchive>(file, Identity(), err);
  KeywordArchive recorder(*run, err);
  for (const auto& search : searches) {
    run->NextRun({kKeyword});
    EXPECT_EQ(Search(recorder, Pages(search.listing)), search.newRows);
    EXPECT_EQ(recorder.newInKeyword(), search.newRows) << "as a progress line counts them";
    run->End(run::RunReport{});
  }
  EXPECT_EQ(run->failure(), "");
  EXPECT_EQ(Count("SELECT count(*) FROM runs WHERE resumed = 0 AND ended IS NOT NULL AND "
                  "keywords = '[\"kkot\"]'"),
            5);
  EXPECT_EQ(Count("SELECT count(*) FROM searches"), 5);
  EXPECT_EQ(Count("SELECT count(*) FROM rows"), 25 + 25 + 25 + 27 + 27);
  EXPECT_EQ(Count("SELECT count(*) FROM identities"), 27);
}

TEST_F(ArchiveTest, ExportNewWritesTheRunsNewRowsOnlyWithTheirPictures) {
  ASSERT_EQ(Run(Pages(Range(1, 15))), 15);
  auto run = std::make_shared<RunArchive>(file, Identity(), err);
  KeywordArchive recorder(*run, err);
  recorder.Start(kKeyword, 0);
  const std::vector<std::string> page = {Line(1001), Line(1), Line(2), Line(1002)};
  for (std::size_t i = 0; i < page.size(); ++i) {
    recorder.Row(1, "http://site.test/p1", SavedRow{page[i], 3, 1, static_cast<int>(i)}, true);
  }
  std::tm taken{};
  taken.tm_year = 109, taken.tm_mon = 3, taken.tm_mday = 4;
  recorder.Picture(1, 3, work.path() / "20090404000000.jpg", taken);
  recorder.PageEnded(1);
  std::string error;
  ASSERT_TRUE(
      archive::WriteNewRows(*run, {work.path() / "new.csv", work.path() / "new.jsonl"}, error))
      << error;
  EXPECT_EQ(fakes::ReadFile(work.path() / "new.csv"),
            "\xEF\xBB\xBFkeyword,page,field1,field2,field3,field4\r\n"
            "kkot,1,1001,KKOT EPISODE 1001,700 MB,2009-04-04\r\n"
            "kkot,1,1002,KKOT EPISODE 1002,700 MB,2009-04-04\r\n");
  std::istringstream jsonl(fakes::ReadFile(work.path() / "new.jsonl"));
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(jsonl, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["fields"][0], "1002");
  EXPECT_EQ(lines[1]["table"], 3);
  EXPECT_EQ(lines[1]["snapshot"], (work.path() / "20090404000000.jpg").string());
  EXPECT_EQ(lines[1]["snapshot_taken"], "2009-04-04T00:00:00Z");
  // No partial file is left beside them.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(work.path())) files++;
  EXPECT_EQ(files, 5) << "runs.db, its -wal and -shm, new.csv, new.jsonl";
}

// What the report reads: each row once, the new ones first; text from the
// site as it was, whatever it holds.
TEST_F(ArchiveTest, TheReportReadsEachRowOnceTheNewOnesFirst) {
  ASSERT_EQ(Run(Pages(Range(1, 12))), 12);
  const std::string hostile = "13,<script>alert(1)</script>,'); DROP TABLE rows; --,\"q\",";
  std::vector<std::string> second = {Line(3), Line(1001)};
  for (int n = 1; n <= 12; ++n) second.push_back(Line(n));
  second.push_back(hostile);
  ASSERT_EQ(Run({second}), 2);

  archive::ArchiveReader reader(file);
  const auto rowsOf = [&](const std::vector<std::int64_t>& runs) {
    std::vector<archive::ReportRow> rows;
    reader.Rows(runs, kKeyword, [&](const archive::ReportRow& row) { rows.push_back(row); });
    return rows;
  };
  const archive::ReportData last = reader.Read(reader.Choose({}));
  ASSERT_EQ(last.runs.size(), 1u);
  EXPECT_EQ(last.runs[0].id, 2);
  EXPECT_EQ(last.total.rows, 15);
  EXPECT_EQ(last.total.newRows, 2);
  ASSERT_EQ(last.keywords.size(), 1u);
  const auto rows = rowsOf(reader.Choose({}));
  ASSERT_EQ(rows.size(), 14u) << "row 3, listed twice, is shown once";
  EXPECT_TRUE(rows[0].isNew);
  EXPECT_EQ(rows[0].cells[0], "1001");
  EXPECT_TRUE(rows[1].isNew);
  EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"13", "<script>alert(1)</script>",
                                                     "'); DROP TABLE rows; --", "\"q\""}));
  for (std::size_t i = 2; i < rows.size(); ++i) EXPECT_FALSE(rows[i].isNew) << i;

  // Both runs: every row is new since the first one.
  const archive::ReportData both = reader.Read(reader.Choose({.since = "2000-01-01"}));
  EXPECT_EQ(both.runs.size(), 2u);
  EXPECT_EQ(both.total.newRows, 14);
  EXPECT_EQ(rowsOf(reader.Choose({.since = "2000-01-01"})).size(), 14u);
  EXPECT_EQ(reader.Choose({.run = 1}), std::vector<std::int64_t>{1});
  EXPECT_THROW(reader.Choose({.run = 9}), ArchiveError);
  EXPECT_THROW(reader.Choose({.since = "yesterday"}), ArchiveError);
  EXPECT_THROW(reader.Choose({.since = "2999-01-01"}), ArchiveError);
}

// A run killed in the middle of a page left that page out of the archive;
// resumed, it passes the rows written before and harvests the rest.
TEST_F(ArchiveTest, AResumedRunGoesOnWithTheSameRunAndCountsEachRowOnce) {
  const auto pages = Pages(Range(1, 25));
  {
    auto run = std::make_shared<RunArchive>(file, Identity(), err);
    KeywordArchive recorder(*run, err);
    recorder.Start(kKeyword, 0);
    for (std::size_t i = 0; i < 10; ++i)
      recorder.Row(1, "u1", SavedRow{pages[0][i], 2, 1, static_cast<int>(i)}, true);
    recorder.PageEnded(1);
    for (std::size_t i = 0; i < 4; ++i)
      recorder.Row(2, "u2", SavedRow{pages[1][i], 2, 2, static_cast<int>(i)}, true);
    // Killed here: the recorder goes without its page's end.
  }
  EXPECT_EQ(Count("SELECT count(*) FROM rows"), 10) << "a page goes in whole or not at all";

  auto run = std::make_shared<RunArchive>(file, Identity(), err);
  ASSERT_EQ(run->ContinueProblem(1), "");
  run->Continue(1);
  KeywordArchive recorder(*run, err);
  recorder.Start(kKeyword, 0);
  // The journal has it go on at page 2, whose first four rows were written.
  for (std::size_t i = 0; i < 10; ++i) {
    recorder.Row(2, "u2", SavedRow{pages[1][i], 2, 2, static_cast<int>(i)}, /*saved=*/i >= 4);
  }
  recorder.PageEnded(2);
  for (std::size_t i = 0; i < 5; ++i)
    recorder.Row(3, "u3", SavedRow{pages[2][i], 2, 3, static_cast<int>(i)}, true);
  recorder.PageEnded(3);
  // Page 2 once more, as after a retry: nothing changes.
  for (std::size_t i = 0; i < 10; ++i)
    recorder.Row(2, "u2", SavedRow{pages[1][i], 2, 2, static_cast<int>(i)}, false);
  recorder.PageEnded(2);
  run::KeywordReport report;
  report.keyword = kKeyword;
  recorder.Ended(report);
  EXPECT_EQ(report.newRows, 25);
  EXPECT_EQ(recorder.newInKeyword(), 11) << "new among the rows this part saved";
  EXPECT_EQ(Count("SELECT count(*) FROM runs"), 1);
  EXPECT_EQ(Count("SELECT resumed FROM runs"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM rows"), 25);
  EXPECT_EQ(Count("SELECT count(*) FROM identities"), 25);
  Database db(file, Database::Mode::kReadWrite);
  archive::Statement check(db, "PRAGMA integrity_check");
  ASSERT_TRUE(check.Step());
  EXPECT_EQ(check.Text(0), "ok");
}

// A stream that tells another thread when something was written to it.
class SignallingBuffer : public std::stringbuf {
 public:
  void WaitForText() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return wrote_; });
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return str();
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    const auto put = std::stringbuf::xsputn(s, n);
    wrote_ = true;
    written_.notify_all();
    return put;
  }

 private:
  std::mutex mutex_;
  std::condition_variable written_;
  bool wrote_ = false;
};

// Two runs on one archive: a page of one waits for the other's transaction,
// says so on the stream of the runner whose page waits (where its own lines
// go, whole), and goes in when it ends.
TEST_F(ArchiveTest, ARunWaitsForAnotherRunsWriteAndSaysSo) {
  ASSERT_EQ(Run(Pages(Range(1, 3))), 3);
  SignallingBuffer said;
  std::ostream tell(&said);
  auto run = std::make_shared<RunArchive>(file, Identity(), err);
  KeywordArchive recorder(*run, tell);
  recorder.Start(kKeyword, 0);

  std::promise<void> holding;
  std::thread other([&] {
    Database db(file, Database::Mode::kReadWrite);
    archive::Transaction write(db);
    holding.set_value();
    // Until this run has said that it waits.
    said.WaitForText();
    write.Commit();
  });
  holding.get_future().get();
  recorder.Row(1, "u1", SavedRow{Line(500), 2, 1, 0}, true);
  recorder.PageEnded(1);
  other.join();
  EXPECT_EQ(run->failure(), "");
  EXPECT_NE(said.Text().find("harvester: the archive " + file.string() +
                             " is being written by another run; waiting for it"),
            std::string::npos)
      << said.Text();
  EXPECT_EQ(said.Text().back(), '\n');
  EXPECT_EQ(err.str(), "") << "the owner's stream is not the waiting runner's";
  EXPECT_EQ(Count("SELECT count(*) FROM rows"), 4);
}

// Runners on threads of their own (--jobs) record into the one archive at
// once, each with its own keyword: every row goes in once, and each page's
// new rows are counted as one runner alone would count them. The connection
// is used by the archive's thread only; a runner's thread that used it would
// fail its writes (Database::CheckThread), and two at once would break each
// other's transactions.
TEST_F(ArchiveTest, RunnersOnThreadsOfTheirOwnRecordIntoOneArchiveAtOnce) {
  constexpr int kRunners = 3;
  constexpr int kPages = 4;
  const auto keyword = [](int r) { return "kw" + std::to_string(r); };
  // Rows 1 to 15 of each keyword were seen by a run before.
  for (int r = 0; r < kRunners; ++r) ASSERT_EQ(Run(Pages(Range(1, 15)), kSite, keyword(r)), 15);

  RunIdentity identity = Identity();
  identity.keywords = {keyword(0), keyword(1), keyword(2)};
  auto run = std::make_shared<RunArchive>(file, identity, err);
  struct Runner {
    std::ostringstream said;
    std::vector<int> newByPage;  // newInKeyword after each page
    run::KeywordReport report;
  };
  std::vector<Runner> runners(kRunners);
  std::latch ready(kRunners);
  std::vector<std::thread> threads;
  for (int r = 0; r < kRunners; ++r) {
    threads.emplace_back([&, r] {
      Runner& runner = runners[r];
      KeywordArchive recorder(*run, runner.said);
      ready.arrive_and_wait();
      recorder.Start(keyword(r), r);
      const auto pages = Pages(Range(1, kPages * 10));
      for (int p = 1; p <= kPages; ++p) {
        const std::string url = "http://site.test/search?page=" + std::to_string(p);
        for (int i = 0; i < 10; ++i) {
          recorder.Row(p, url, SavedRow{pages[p - 1][i], 2, p, i}, true);
        }
        std::tm taken{};
        recorder.Picture(p, 2, work.path() / (keyword(r) + "-" + std::to_string(p) + ".jpg"),
                         taken);
        recorder.PageEnded(p);
        runner.newByPage.push_back(recorder.newInKeyword());
      }
      runner.report.keyword = keyword(r);
      runner.report.complete = true;
      recorder.Ended(runner.report);
    });
  }
  for (std::thread& t : threads) t.join();

  for (int r = 0; r < kRunners; ++r) {
    SCOPED_TRACE(keyword(r));
    EXPECT_EQ(runners[r].newByPage, (std::vector<int>{0, 5, 15, 25}));
    EXPECT_EQ(runners[r].report.newRows, 25);
    EXPECT_EQ(runners[r].report.goneRows, 0);
    EXPECT_EQ(runners[r].said.str(), "");
  }
  EXPECT_EQ(run->failure(), "");
  const std::string ofRun =
      " r JOIN searches s ON s.id = r.search WHERE s.run = " + std::to_string(run->runId());
  EXPECT_EQ(Count("SELECT count(*) FROM rows" + ofRun), kRunners * kPages * 10);
  EXPECT_EQ(Count("SELECT count(DISTINCT r.identity) FROM rows" + ofRun), kRunners * kPages * 10);
  EXPECT_EQ(Count("SELECT coalesce(sum(r.new), 0) FROM rows" + ofRun), kRunners * 25);
  EXPECT_EQ(Count("SELECT count(*) FROM pictures" + ofRun), kRunners * kPages);
  EXPECT_EQ(Count("SELECT count(*) FROM searches WHERE pages = 4 AND complete = 1 AND run = " +
                  std::to_string(run->runId())),
            kRunners);
  EXPECT_EQ(Count("SELECT count(*) FROM identities"), kRunners * kPages * 10);
  EXPECT_EQ(err.str(), "");
}

// A connection is used on the thread that opened it only: another thread's
// statement is refused before it touches the connection.
TEST_F(ArchiveTest, AConnectionRefusesAThreadThatDidNotOpenIt) {
  Database db(file, Database::Mode::kCreate);
  db.Execute("CREATE TABLE t(x)");
  std::thread other([&] {
    try {
      archive::Statement insert(db, "INSERT INTO t VALUES(1)");
      ADD_FAILURE() << "another thread used the connection";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.code(), 21);  // SQLITE_MISUSE
    }
  });
  other.join();
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM t"), 0);
}

TEST_F(ArchiveTest, AWriteThatWaitsBeyondItsLimitFailsAsBusy) {
  Database holder(file, Database::Mode::kCreate);
  archive::OpenRequest request;
  request.file = file;
  request.busyLimit = std::chrono::milliseconds(50);
  std::unique_ptr<Database> db = archive::OpenArchive(request);
  archive::Transaction holding(holder);
  try {
    archive::Transaction blocked(*db);
    FAIL() << "the write did not wait for the other";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.code(), 5);  // SQLITE_BUSY
  }
}

// What a file is decides what the operator is told; the file stays as it was.
TEST_F(ArchiveTest, RefusesWhatIsNoArchiveOfThisVersionWithOneClearLine) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* said;
  } cases[] = {
      {.name = "a text file",
       .make = [](const fs::path& f) { std::ofstream(f) << "keyword,page\r\n1,2\r\n"; },
       .said = "is not a harvester archive"},
      {.name = "a newer version",
       .make =
           [](const fs::path& f) {
             Database db(f, Database::Mode::kCreate);
             db.Execute("CREATE TABLE later(x); PRAGMA user_version = 99");
           },
       .said = "was written by a newer harvester (archive version 99; this one reads up to 3): "
               "use that harvester, or give another --archive FILE"},
      {.name = "another program's database",
       .make =
           [](const fs::path& f) {
             Database db(f, Database::Mode::kCreate);
             db.Execute("CREATE TABLE accounts(name TEXT)");
           },
       .said = "is an SQLite database of another program"},
      {.name = "a folder that is not there", .make = nullptr, .said = "cannot be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path f =
        c.make ? work.path() / (std::string(c.name) + ".db") : work.path() / "missing" / "runs.db";
    if (c.make) c.make(f);
    const std::string before = fakes::ReadFile(f);
    try {
      archive::OpenRequest request;
      request.file = f;
      archive::OpenArchive(request);
      ADD_FAILURE() << "opened";
    } catch (const ArchiveError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("the archive " + f.string() + " ", 0), 0u) << what;
      EXPECT_NE(what.find(c.said), std::string::npos) << what;
    }
    EXPECT_EQ(fakes::ReadFile(f), before);
  }
}

// An archive of the first version, with a run in it: the run stays, its rows
// are still known (nothing is new again) and its keywords gain the columns
// of the versions after it.
TEST_F(ArchiveTest, AnOlderArchiveIsUpgradedInPlace) {
  ASSERT_EQ(Run(Pages(Range(1, 5))), 5);
  {
    // Back to the first version's tables.
    Database db(file, Database::Mode::kReadWrite);
    db.Execute("DROP INDEX searches_keyword");
    db.Execute("ALTER TABLE searches DROP COLUMN complete");
    db.Execute("ALTER TABLE runs DROP COLUMN discarded");
    for (const char* column :
         {"outcome", "exit_code", "message", "retries", "new_logins", "started", "ended"}) {
      db.Execute(std::string("ALTER TABLE searches DROP COLUMN ") + column);
    }
    db.Execute("PRAGMA user_version = 1");
  }
  EXPECT_EQ(Run(Pages(Range(1, 6))), 1);
  EXPECT_EQ(Count("PRAGMA user_version"), archive::kSchemaVersion);
  EXPECT_EQ(Count("SELECT count(*) FROM runs"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM rows"), 11);
  EXPECT_EQ(Count("SELECT count(*) FROM searches WHERE outcome = 'done'"), 1)
      << "the run after the upgrade records how its keyword ended";
}

// Gone rows: what the last run that searched the keyword to its end listed
// and this one does not; a search cut short proves no absence and is never
// the one compared with.
TEST_F(ArchiveTest, RowsGoneSinceTheLastSearchThatReachedItsEnd) {
  auto searchIn = [&](const std::vector<int>& listing, bool cut = false) {
    auto run = std::make_shared<RunArchive>(file, Identity(), err);
    KeywordArchive recorder(*run, err);
    run::KeywordReport report = Searched(recorder, Pages(listing), kKeyword, cut);
    run->End(run::RunReport{});
    EXPECT_EQ(run->failure(), "");
    return report;
  };
  const run::KeywordReport first = searchIn(Range(1, 25));
  EXPECT_EQ(first.goneRows, 0) << "nothing was known before";

  // Two taken down (5 on page 1, 17 on page 2), one uploaded.
  std::vector<int> changed = {1001};
  for (int n : Range(1, 25))
    if (n != 5 && n != 17) changed.push_back(n);
  const run::KeywordReport second = searchIn(changed);
  EXPECT_EQ(second.newRows, 1);
  EXPECT_EQ(second.goneRows, 2);
  EXPECT_EQ(second.goneUnknown, "");

  // A search stopped on its first page lists almost nothing: it tells why it
  // counts nothing gone, and the next search still compares with the second.
  const run::KeywordReport stopped = searchIn(Range(1, 3), /*cut=*/true);
  EXPECT_FALSE(stopped.goneRows.has_value());
  EXPECT_EQ(stopped.goneUnknown, "the search was stopped before its last page");
  const run::KeywordReport third = searchIn(changed);
  EXPECT_EQ(third.goneRows, 0);
  EXPECT_EQ(third.newRows, 0);

  // Where each gone row was last seen: the second run, its page, address and
  // picture.
  Database db(file, Database::Mode::kReadWrite);
  const archive::GoneOfSearch gone = archive::GoneRowsOf(db, 2);
  ASSERT_TRUE(gone.known);
  EXPECT_EQ(gone.sinceRun, 1);
  ASSERT_EQ(gone.rows.size(), 2u);
  EXPECT_EQ(gone.rows[0].cells, Line(5));
  EXPECT_EQ(gone.rows[0].page, 1);
  EXPECT_EQ(gone.rows[1].cells, Line(17));
  EXPECT_EQ(gone.rows[1].page, 2);
  EXPECT_EQ(gone.rows[1].pageUrl, "http://site.test/search?page=2");
  EXPECT_EQ(gone.rows[1].run, 1);
}

TEST_F(ArchiveTest, ExportGoneWritesWhereEachGoneRowWasLastSeen) {
  {
    auto run = std::make_shared<RunArchive>(file, Identity(), err);
    KeywordArchive recorder(*run, err);
    recorder.Start(kKeyword, 0);
    for (int i = 0; i < 3; ++i)
      recorder.Row(1, "http://site.test/p1", SavedRow{Line(i + 1), 2, 1, i}, true);
    std::tm taken{};
    taken.tm_year = 109, taken.tm_mon = 3, taken.tm_mday = 4;
    recorder.Picture(1, 2, work.path() / "20090404000000.jpg", taken);
    recorder.PageEnded(1);
    run::KeywordReport report;
    report.keyword = kKeyword;
    report.complete = true;
    recorder.Ended(report);
  }
  auto run = std::make_shared<RunArchive>(file, Identity(), err);
  KeywordArchive recorder(*run, err);
  ASSERT_EQ(Searched(recorder, {{Line(1), Line(3)}}).goneRows, 1);
  std::string error;
  ASSERT_TRUE(
      archive::WriteGoneRows(*run, {work.path() / "gone.csv", work.path() / "gone.jsonl"}, error))
      << error;
  EXPECT_EQ(fakes::ReadFile(work.path() / "gone.csv"),
            "\xEF\xBB\xBFkeyword,last_seen_run,page,page_url,table,snapshot,snapshot_taken,"
            "snapshot_sha256,field1,field2,field3,field4\r\n"
            "kkot,1,1,http://site.test/p1,2," +
                (work.path() / "20090404000000.jpg").string() +
                ",2009-04-04T00:00:00Z,,2,KKOT EPISODE 2,700 MB,2009-04-04\r\n");
  const nlohmann::json line = nlohmann::json::parse(fakes::ReadFile(work.path() / "gone.jsonl"));
  EXPECT_EQ(line["last_seen_run"], 1);
  EXPECT_EQ(line["fields"][1], "KKOT EPISODE 2");
  EXPECT_EQ(line["snapshot_sha256"], nullptr) << "the picture file was never there";
}

// A run thrown away (--discard-unfinished) saw nothing: its rows are new to
// the runs after it, also to one that recorded them before it was thrown away.
TEST_F(ArchiveTest, ARunThrownAwayCountsAsHavingSeenNothing) {
  auto unfinished = std::make_shared<RunArchive>(file, Identity(), err);
  const std::int64_t thrown = unfinished->Begin();
  {
    KeywordArchive recorder(*unfinished, err);
    recorder.Start(kKeyword, 0);
    for (int i = 0; i < 5; ++i) recorder.Row(1, "u1", SavedRow{Line(i + 1), 2, 1, i}, true);
    recorder.PageEnded(1);
  }
  auto meanwhile = std::make_shared<RunArchive>(file, Identity(), err);
  {
    KeywordArchive recorder(*meanwhile, err);
    EXPECT_EQ(Search(recorder, Pages(Range(1, 3))), 0) << "seen by the unfinished run";
  }
  auto next = std::make_shared<RunArchive>(file, Identity(), err);
  EXPECT_TRUE(next->Discard(thrown));
  EXPECT_FALSE(next->Discard(thrown)) << "only once";
  EXPECT_EQ(Count("SELECT count(*) FROM rows r JOIN searches s ON s.id = r.search WHERE s.run = " +
                  std::to_string(meanwhile->runId()) + " AND r.new = 1"),
            3);
  KeywordArchive recorder(*next, err);
  EXPECT_EQ(Search(recorder, Pages(Range(1, 5))), 2) << "4 and 5 were seen by no run kept";
  EXPECT_EQ(Count("SELECT count(*) FROM runs WHERE id = " + std::to_string(thrown) +
                  " AND discarded = 1 AND outcome = 'discarded' AND ended IS NOT NULL"),
            1);
  EXPECT_EQ(next->failure(), "");
}

// A journal names its run; only that run, unfinished and of the same site,
// folder and keywords, is gone on with.
TEST_F(ArchiveTest, OnlyTheUnfinishedRunAJournalNamesIsGoneOnWith) {
  ASSERT_EQ(Run(Pages(Range(1, 3))), 3);  // run 1, ended
  auto unfinished = std::make_shared<RunArchive>(file, Identity(), err);
  ASSERT_EQ(unfinished->Begin(), 2);
  auto thrown = std::make_shared<RunArchive>(file, Identity(), err);
  ASSERT_EQ(thrown->Begin(), 3);
  ASSERT_TRUE(unfinished->Discard(3));
  auto other = std::make_shared<RunArchive>(file, Identity("http://mirror.test/"), err);
  ASSERT_EQ(other->Begin(), 4);
  // Stopped by a signal with its keyword left for --resume: not ended.
  auto stopped = std::make_shared<RunArchive>(file, Identity(), err);
  ASSERT_EQ(stopped->Begin(), 5);
  run::RunReport stop;
  stop.exitCode = 143;
  stop.keywords.emplace_back();
  stop.keywords.back().keyword = kKeyword;
  stop.keywords.back().exitCode = 143;
  stop.keywords.back().ran = true;
  stop.keywords.back().resumable = true;
  stopped->End(stop, /*resumable=*/true);

  RunArchive resumed(file, Identity(), err);
  const struct {
    std::int64_t run;
    const char* said;
  } cases[] = {
      {2, ""},
      {5, ""},
      {1, "which has ended"},
      {3, "which was thrown away"},
      {4, "a run of another site, folder or keywords"},
      {9, "which it does not hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    const std::string problem = resumed.ContinueProblem(c.run);
    if (*c.said == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
      EXPECT_NE(problem.find("run #" + std::to_string(c.run) + " of the archive " + file.string()),
                std::string::npos)
          << problem;
    }
  }
}

}  // namespace
