/*
 * Records runs, searches, rows and pictures in the archive, and reads back what is new or gone.
 * Public calls go through Ask, which queues the work for one thread that owns the connection and
 * blocks the caller until it is done, so several runners can share the object. Most writes are
 * wrapped in Guarded, which turns an archive error into a remembered failure and lets the harvest
 * go on. A run's record is made by Begin or by the first call that needs its number; Search must
 * come before the rows, pictures and end of a keyword, since they are stored under its number.
 */
#include "archive/RunArchive.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>
#include <type_traits>

#include "util/Sha256.h"
#include "util/Text.h"
#include "util/UtcClock.h"
#include "util/Version.h"

namespace archive {
namespace {

using Json = nlohmann::json;

std::string Now() {
  return util::IsoUtc(std::time(nullptr));
}

// The text is both stored with a run and compared by ContinueProblemOf, so a change of its form
// would make unfinished runs look foreign. Order counts: ["a","b"] and ["b","a"] differ.
std::string KeywordsJson(const std::vector<std::string>& keywords) {
  return Json(keywords).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Which row of the site a line is, whatever code page it was written in.
std::string IdentityKey(const std::string& site, const std::string& keyword,
                        const std::string& cells) {
  // The zero bytes keep the parts apart: without them site "ab" with keyword "c" would give the
  // same key as site "a" with keyword "bc".
  std::string text = site;
  text += '\0';
  text += keyword;
  text += '\0';
  text += cells;
  return util::Sha256(text);
}

// The bound is exclusive: 129 gives "stopped", while 128 gives "failed" unless it is kExitOk.
const char* Outcome(int exitCode) {
  if (exitCode == run::kExitOk) return "done";
  return exitCode > 128 ? "stopped" : "failed";
}

}  // namespace

RunIdentity IdentityOf(const run::RunOptions& options, const std::vector<std::string>& keywords) {
  RunIdentity identity;
  identity.site = options.site;
  std::error_code ec;
  // On an error the folder is left empty rather than thrown about. It is part of what
  // ContinueProblemOf and Discard compare, so the run belongs to the folder the program was
  // started in.
  identity.folder = std::filesystem::current_path(ec);
  identity.keywords = keywords;
  // The password, its file, the browser's address and the hook's may carry
  // secrets: none of them is recorded.
  const Json recorded = {
      {"user", options.user},
      {"max_pages", options.maxPages},
      {"encoding", options.encoding == text::Encoding::Utf8 ? "utf-8" : "cp949"},
      {"viewport",
       std::to_string(options.viewportWidth) + "x" + std::to_string(options.viewportHeight)},
      {"snapshot_dir", options.snapshotDir.string()},
      {"retries", options.retries},
      {"jobs", options.jobs},
  };
  identity.options = recorded.dump(-1, ' ', false, Json::error_handler_t::replace);
  return identity;
}

// The archive's own thread: the one that touches its connection. It serves
// the calls one at a time, in the order they came; its queue's lock is held
// only to put a call in or take one out.
class RunArchive::Thread {
 public:
  Thread() : thread_([this] { Serve(); }) {}
  // The flag is set under the lock so that Serve cannot miss it between its test and its wait. The
  // join comes before the queue and its mutex are destroyed.
  ~Thread() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void Post(std::function<void()> call) {
    {
      const std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    wake_.notify_one();
  }

 private:
  void Serve() {
    for (;;) {
      std::function<void()> call;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !calls_.empty(); });
        // Awake with an empty queue means closing. Calls still queued when closing_ is set are
        // served first.
        if (calls_.empty()) return;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      // Run with the lock released, so that others can post meanwhile. An exception that left this
      // call would end the program, so whatever is posted must catch its own, as Ask does.
      call();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> calls_;
  bool closing_ = false;
  std::thread thread_;  // last: it starts once the queue is there
};

// A call as its caller waits for it: the lines the archive says while
// serving it, then its end.
struct RunArchive::Call {
  std::mutex mutex;
  std::condition_variable changed;
  // Filled by Say on the archive's thread and emptied by the waiting caller, both under the mutex.
  std::deque<std::string> said;
  bool done = false;
  // Set before done, and read by the caller only once it has seen done under the lock; the answer
  // in Ask is handed over the same way.
  std::exception_ptr error;
};

// Runs the work on the archive's thread and returns its result, or rethrows its exception, on the
// caller's. It must not be called from work already on that thread, which would then wait for
// itself; helpers such as CurrentRun, Renew and ContinueProblemOf therefore use the connection
// directly.
template <class Work>
auto RunArchive::Ask(std::ostream& told, Work&& work) {
  using Answer = std::invoke_result_t<Work&>;
  using Held = std::conditional_t<std::is_void_v<Answer>, bool, Answer>;
  Call call;
  std::optional<Held> answer;
  // The queued call refers to locals of this function, which stay alive because the function does
  // not return before it has seen done.
  thread_->Post([this, &call, &answer, &work] {
    telling_ = &call;
    try {
      // An optional cannot hold void, so work without a result leaves a bool in its place.
      if constexpr (std::is_void_v<Answer>) {
        work();
        answer.emplace(true);
      } else {
        answer.emplace(work());
      }
    } catch (...) {
      call.error = std::current_exception();
    }
    telling_ = nullptr;
    // Told under the lock: the caller, once it sees the end, lets `call` go.
    const std::lock_guard lock(call.mutex);
    call.done = true;
    call.changed.notify_one();
  });
  std::unique_lock lock(call.mutex);
  for (;;) {
    call.changed.wait(lock, [&call] { return call.done || !call.said.empty(); });
    while (!call.said.empty()) {
      const std::string line = std::move(call.said.front());
      call.said.pop_front();
      // Written with the lock released, so that a slow stream does not hold up the archive's
      // thread in Say. The lines reach the stream on the caller's own thread.
      lock.unlock();
      told << line;
      lock.lock();
    }
    // Tested after the lines are emptied and under the same lock, so a line said just before the
    // end is still written.
    if (call.done) break;
  }
  if (call.error) std::rethrow_exception(call.error);
  if constexpr (!std::is_void_v<Answer>) return std::move(*answer);
}

void RunArchive::Say(std::string line) {
  // Set only while a call is served, and touched only on the archive's thread, so reading the
  // pointer itself needs no lock.
  if (!telling_) return;
  const std::lock_guard lock(telling_->mutex);
  telling_->said.push_back(std::move(line));
  telling_->changed.notify_one();
}

// The file is opened on the thread that will use it. An error from OpenArchive comes back through
// Ask and leaves the constructor, so no object exists without its database.
RunArchive::RunArchive(const std::filesystem::path& file, RunIdentity identity, std::ostream& err)
    : file_(file), identity_(std::move(identity)), err_(err), thread_(std::make_unique<Thread>()) {
  Ask(err_, [this] {
    OpenRequest request;
    request.file = file_;
    // The flag lives in the callback itself, so however often it is called while waiting, the
    // operator reads the notice once.
    request.waiting = [this, told = false]() mutable {
      if (told) return;
      told = true;
      Say("harvester: the archive " + file_.string() +
          " is being written by another run; waiting for it (up to " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kBusyLimit).count()) +
          " s)\n");
    };
    db_ = OpenArchive(request);
  });
}

RunArchive::~RunArchive() {
  // The connection closes where it was used.
  Ask(err_, [this] { db_.reset(); });
}

std::unique_ptr<RunArchive> RunArchive::Open(const run::RunOptions& options,
                                             const std::vector<std::string>& keywords,
                                             std::ostream& err) {
  return std::make_unique<RunArchive>(options.archive, IdentityOf(options, keywords), err);
}

// Returns false on an ArchiveError; other exceptions pass on to Ask's caller. The first failure is
// kept and told, later ones are silent until NextRun clears it. Since callers mostly ignore the
// result, the values they return must have sensible defaults, such as search number 0 or a count
// of 0.
template <class Write>
bool RunArchive::Guarded(const char* what, Write&& write) {
  try {
    write();
    return true;
  } catch (const ArchiveError& error) {
    if (failure_.empty()) {
      failure_ = "the archive " + file_.string() + " could not record " + what + " (" +
                 error.what() + "); the rows stay in Result.txt";
      Say("harvester: " + failure_ + "\n");
    }
    return false;
  }
}

std::string RunArchive::failure() {
  return Ask(err_, [this] { return failure_; });
}

std::int64_t RunArchive::runId() {
  return Ask(err_, [this] { return CurrentRun(); });
}

// Begins a run if none is in hand. BeginRun opens a transaction of its own, so the recording
// methods call this before they open theirs.
std::int64_t RunArchive::CurrentRun() {
  if (!runId_) runId_ = BeginRun();
  return *runId_;
}

std::int64_t RunArchive::BeginRun() {
  const std::string keywords = KeywordsJson(identity_.keywords);
  Transaction begin(*db_);
  Statement insert(*db_,
                   "INSERT INTO runs(site, folder, keywords, options, version, started) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  insert.Bind(1, identity_.site)
      .Bind(2, identity_.folder.string())
      .Bind(3, keywords)
      .Bind(4, identity_.options)
      .Bind(5, util::HarvesterVersion())
      .Bind(6, Now())
      .Run();
  const std::int64_t id = db_->lastInsertId();
  begin.Commit();
  return id;
}

// Makes a new run even when one is in hand, unlike CurrentRun. It is not guarded: an archive error
// reaches the caller.
std::int64_t RunArchive::Begin() {
  return Ask(err_, [this] {
    runId_ = BeginRun();
    return *runId_;
  });
}

// An empty answer means that the run can be continued; otherwise it is the message for the
// operator. The error is caught here rather than by Guarded, so a failed check is not remembered
// as a failure of the run.
std::string RunArchive::ContinueProblem(std::int64_t run) {
  return Ask(err_, [this, run] {
    try {
      return ContinueProblemOf(run);
    } catch (const ArchiveError& error) {
      return "the archive " + file_.string() + " could not be read (" + error.what() +
             "): give another --archive FILE, or resume without --archive";
    }
  });
}

std::string RunArchive::ContinueProblemOf(std::int64_t run) {
  const std::string named = "run #" + std::to_string(run) + " of the archive " + file_.string();
  const std::string anew = "; start anew without --resume (with --discard-unfinished)";
  Statement find(*db_,
                 "SELECT site, folder, keywords, ended IS NOT NULL, discarded FROM runs "
                 "WHERE id = ?1");
  find.Bind(1, run);
  if (!find.Step()) {
    return "the journal names " + named +
           ", which it does not hold: resume with the archive the run was recorded in, or "
           "without --archive";
  }
  if (find.Text(0) != identity_.site || find.Text(1) != identity_.folder.string() ||
      find.Text(2) != KeywordsJson(identity_.keywords)) {
    return "the journal names " + named +
           ", a run of another site, folder or keywords: resume with the archive the run was "
           "recorded in, or without --archive";
  }
  // Tested before the end, because Discard sets both marks: in the other order, a run thrown away
  // would be reported as one that has ended.
  if (find.Int(4) != 0) return "the journal names " + named + ", which was thrown away" + anew;
  if (find.Int(3) != 0) return "the journal names " + named + ", which has ended" + anew;
  return {};
}

void RunArchive::Continue(std::int64_t run) {
  Ask(err_, [this, run] {
    // Set before the count is written, so that later rows go to the resumed run even if that
    // update fails.
    runId_ = run;
    Guarded("the run resumed", [&] {
      Transaction resumed(*db_);
      Statement count(*db_, "UPDATE runs SET resumed = resumed + 1 WHERE id = ?1");
      count.Bind(1, run).Run();
      resumed.Commit();
    });
  });
}

bool RunArchive::Discard(std::int64_t run) {
  return Ask(err_, [&] {
    bool discarded = false;
    Guarded("the run thrown away", [&] {
      Transaction away(*db_);
      // Only a run of this folder that never ended: what --discard-unfinished
      // throws away is this folder's unfinished run, never another's.
      Statement mark(*db_,
                     "UPDATE runs SET discarded = 1, outcome = 'discarded', ended = ?1 "
                     "WHERE id = ?2 AND folder = ?3 AND ended IS NULL AND discarded = 0");
      mark.Bind(1, Now()).Bind(2, run).Bind(3, identity_.folder.string()).Run();
      // Read right after the update, before another statement changes the count. Zero means that
      // the run did not meet the conditions, and then no row's mark needs a change.
      discarded = db_->changes() > 0;
      if (discarded) {
        Statement seen(*db_,
                       "SELECT DISTINCT r.identity FROM rows r JOIN searches s ON s.id = r.search "
                       "WHERE s.run = ?1");
        seen.Bind(1, run);
        // Gathered in full before the first Renew, which updates the same table this query reads.
        std::vector<std::int64_t> identities;
        while (seen.Step()) identities.push_back(seen.Int(0));
        // The mark may pass to a later run: if row 40 of the discarded run was the first of its
        // identity and row 52 of another run the next, row 52 becomes new.
        for (const std::int64_t identity : identities) Renew(identity);
      }
      away.Commit();
    });
    return discarded;
  });
}

// Sets the mark afresh on all rows of one identity: 1 on the lowest row number among runs not
// thrown away, 0 on the rest. When no such run is left, min gives null, the comparison gives null,
// and coalesce turns it into 0.
void RunArchive::Renew(std::int64_t identity) {
  Statement renew(*db_,
                  "UPDATE rows SET new = coalesce(id = (SELECT min(r.id) FROM rows r "
                  "JOIN searches s ON s.id = r.search JOIN runs u ON u.id = s.run "
                  "WHERE r.identity = ?1 AND u.discarded = 0), 0) WHERE identity = ?1");
  renew.Bind(1, identity).Run();
}

std::int64_t RunArchive::Search(const std::string& keyword, int position, std::ostream& told) {
  return Ask(told, [&] {
    std::int64_t id = 0;
    Guarded("the keyword's search", [&] {
      const std::int64_t run = CurrentRun();
      Transaction start(*db_);
      Statement insert(
          *db_,
          "INSERT INTO searches(run, keyword, position, started) VALUES(?1, ?2, ?3, ?4) "
          "ON CONFLICT(run, keyword) DO NOTHING");
      insert.Bind(1, run).Bind(2, keyword).Bind(3, position).Bind(4, Now()).Run();
      // Looked up rather than taken from the last insert: in a resumed run the search may exist
      // already, and then nothing was inserted. The existing search keeps its position and start
      // time.
      Statement find(*db_, "SELECT id FROM searches WHERE run = ?1 AND keyword = ?2");
      find.Bind(1, run).Bind(2, keyword);
      if (find.Step()) id = find.Int(0);
      start.Commit();
    });
    return id;
  });
}

int RunArchive::RecordPage(std::int64_t search, int pagesHarvested, std::span<const PageRow> rows,
                           std::ostream& told) {
  return Ask(told, [&] {
    int newlySaved = 0;
    // Number 0 means that Search failed, and that failure has been told, so there is nothing to
    // record under.
    if (search == 0) return 0;
    Guarded("a page's rows", [&] {
      const std::int64_t run = CurrentRun();
      Transaction page(*db_);
      // The caller passes only the search's number, but the keyword is part of each row's
      // identity, so it is read back here.
      Statement keywordOf(*db_, "SELECT keyword FROM searches WHERE id = ?1");
      keywordOf.Bind(1, search);
      const std::string keyword = keywordOf.Step() ? keywordOf.Text(0) : std::string();
      // These four statements are prepared once for the page and reset for each row.
      Statement find(*db_, "SELECT id, last_run FROM identities WHERE key = ?1");
      Statement seen(*db_, "UPDATE identities SET last_run = ?1 WHERE id = ?2");
      Statement identify(*db_,
                         "INSERT INTO identities(key, site, keyword, cells, first_run, last_run) "
                         "VALUES(?1, ?2, ?3, ?4, ?5, ?5)");
      Statement record(
          *db_,
          "INSERT INTO rows(search, page, ordinal, table_no, page_url, line, identity, "
          "new) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 0) "
          "ON CONFLICT(search, page, ordinal) DO NOTHING");
      std::vector<std::int64_t> touched;
      std::vector<std::int64_t> savedNow;
      for (const PageRow& row : rows) {
        // The decoded text serves for the identity, while the line itself is stored as the bytes
        // it came in, for the exports to use.
        const std::string cells = text::FromAnsi(row.line);
        const std::string key = IdentityKey(identity_.site, keyword, cells);
        std::int64_t identity = 0;
        find.Reset();
        find.BindBlob(1, key);
        if (find.Step()) {
          identity = find.Int(0);
          // The last run is written once per run and identity; further sightings in the same run
          // skip the update.
          if (find.Int(1) != run) {
            seen.Reset();
            seen.Bind(1, run).Bind(2, identity).Run();
          }
        } else {
          identify.Reset();
          identify.BindBlob(1, key)
              .Bind(2, identity_.site)
              .Bind(3, keyword)
              .Bind(4, cells)
              .Bind(5, run);
          identify.Run();
          identity = db_->lastInsertId();
        }
        record.Reset();
        record.Bind(1, search)
            .Bind(2, row.page)
            .Bind(3, row.ordinal)
            .Bind(4, row.table)
            .Bind(5, row.pageUrl)
            .BindBlob(6, row.line)
            .Bind(7, identity)
            .Run();
        // A row recorded before (a resumed run's) keeps what it was.
        if (db_->changes() == 0) continue;
        // The row went in with its mark at 0. Its identity is noted here, and Renew sets the mark
        // after the loop.
        touched.push_back(identity);
        // Still the number of the row just inserted, as nothing else was inserted since. Rows
        // passed as written before get their mark too, but are not counted.
        if (row.saved) savedNow.push_back(db_->lastInsertId());
      }
      // New is the first row of its identity that a run not thrown away
      // recorded, whatever else another run records meanwhile.
      std::sort(touched.begin(), touched.end());
      // An identity listed twice on the page is renewed once: 7, 3, 7 becomes 3, 7. Without the
      // sort, unique would miss repeats that are not neighbours.
      touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
      for (const std::int64_t identity : touched) Renew(identity);
      Statement isNew(*db_, "SELECT new FROM rows WHERE id = ?1");
      // Read back after the marks are settled, so duplicates count once: if rows 10 and 11 share
      // an identity not seen before, only row 10 is new and the count is 1.
      for (const std::int64_t id : savedNow) {
        isNew.Reset();
        isNew.Bind(1, id);
        if (isNew.Step() && isNew.Int(0) != 0) newlySaved++;
      }
      // The count of pages can only grow: with 5 stored, a resumed search that reports 2 leaves it
      // at 5.
      Statement reached(*db_, "UPDATE searches SET pages = max(pages, ?1) WHERE id = ?2");
      reached.Bind(1, pagesHarvested).Bind(2, search).Run();
      page.Commit();
    });
    return newlySaved;
  });
}

void RunArchive::RecordPicture(std::int64_t search, int page, int table,
                               const PictureRecord& picture, std::ostream& told) {
  return Ask(told, [&] {
    if (search == 0) return;
    Guarded("a picture", [&] {
      Transaction taken(*db_);
      // The first picture of a table stays; a second one for the same search, page and table is
      // ignored.
      Statement insert(*db_,
                       "INSERT INTO pictures(search, page, table_no, path, sha256, taken) "
                       "VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
                       "ON CONFLICT(search, page, table_no) DO NOTHING");
      insert.Bind(1, search).Bind(2, page).Bind(3, table).Bind(4, picture.file.string());
      // A missing hash is stored as null, not as an empty string, which is how GoneRowsOf can tell
      // that there is none.
      if (picture.sha256.empty()) {
        insert.BindNull(5);
      } else {
        insert.Bind(5, picture.sha256);
      }
      insert.Bind(6, picture.takenUtc).Run();
      taken.Commit();
    });
  });
}

void RunArchive::KeywordEnded(std::int64_t search, const run::KeywordReport& report,
                              std::ostream& told) {
  return Ask(told, [&] {
    if (search == 0) return;
    Guarded("how a keyword ended", [&] {
      Transaction ended(*db_);
      // The outcome, message and end are replaced, while retries and logins add up over a resumed
      // search: 2 retries before and 1 after make 3.
      Statement update(*db_,
                       "UPDATE searches SET outcome = ?1, exit_code = ?2, message = ?3, "
                       "retries = retries + ?4, new_logins = new_logins + ?5, ended = ?6, "
                       "complete = ?8 WHERE id = ?7");
      update.Bind(1, Outcome(report.exitCode))
          .Bind(2, report.exitCode)
          .Bind(3, report.message.empty() ? std::nullopt : std::optional(report.message))
          .Bind(4, report.retries)
          .Bind(5, report.newLogins)
          .Bind(6, util::IsoUtc(report.ended ? report.ended : std::time(nullptr)))
          .Bind(7, search)
          .Bind(8, report.complete ? 1 : 0)
          .Run();
      ended.Commit();
    });
  });
}

void RunArchive::End(const run::RunReport& report, bool resumable) {
  return Ask(err_, [&] {
    // A keyword left for --resume keeps the run open: only a run whose every
    // keyword ended has ended, and a resumed run goes on with no other.
    const bool unfinished =
        resumable && std::any_of(report.keywords.begin(), report.keywords.end(),
                                 [](const run::KeywordReport& k) {
                                   // A keyword counts as left over when it never ran or can be
                                   // resumed, unless it had already ended before this run was
                                   // resumed.
                                   return !k.endedBefore && (!k.ran || k.resumable);
                                 });
    Guarded("the run's end", [&] {
      const std::int64_t run = CurrentRun();
      Transaction ended(*db_);
      Statement update(*db_,
                       "UPDATE runs SET ended = ?1, outcome = ?2, exit_code = ?3, "
                       "seconds = seconds + ?4 WHERE id = ?5");
      // A null end is what lets ContinueProblemOf accept the run later and Discard throw it away.
      // The outcome and exit code are written all the same, and the seconds add up: 40 before and
      // 25 after a resume make 65.
      if (unfinished) {
        update.BindNull(1);
      } else {
        update.Bind(1, Now());
      }
      update.Bind(2, Outcome(report.exitCode))
          .Bind(3, report.exitCode)
          .Bind(4, report.seconds)
          .Bind(5, run)
          .Run();
      ended.Commit();
    });
  });
}

void RunArchive::NextRun(std::vector<std::string> keywords) {
  return Ask(err_, [&] {
    identity_.keywords = std::move(keywords);
    // With no number in hand, the next call that needs one begins a new run. It keeps the site,
    // folder and options and takes the new keywords.
    runId_.reset();
    // Each run tells its own first failure.
    failure_.clear();
  });
}

// Counts from the stored marks, so for a resumed run it includes rows recorded before the resume,
// which RecordPage's own count leaves out. A keyword without rows gives 0, as the sum would
// otherwise be null.
int RunArchive::NewRows(const std::string& keyword, std::ostream& told) {
  return Ask(told, [&] {
    int count = 0;
    Guarded("a count", [&] {
      Statement query(
          *db_,
          "SELECT coalesce(sum(r.new), 0) FROM rows r JOIN searches s ON r.search = s.id "
          "WHERE s.run = ?1 AND s.keyword = ?2");
      query.Bind(1, CurrentRun()).Bind(2, keyword);
      if (query.Step()) count = static_cast<int>(query.Int(0));
    });
    return count;
  });
}

std::vector<NewRow> RunArchive::NewRowsOfRun() {
  return Ask(err_, [&] {
    std::vector<NewRow> found;
    Guarded("a reading of the new rows", [&] {
      // The order is relied on: WriteNewRows compares neighbouring rows to see where a table ends.
      // The left join keeps rows whose table has no picture.
      Statement query(*db_,
                      "SELECT s.keyword, r.page, r.table_no, r.page_url, r.line, p.path, p.taken, "
                      "p.sha256 FROM rows r JOIN searches s ON r.search = s.id "
                      "LEFT JOIN pictures p ON p.search = r.search AND p.page = r.page AND "
                      "p.table_no = r.table_no "
                      "WHERE s.run = ?1 AND r.new = 1 ORDER BY s.position, r.page, r.ordinal");
      query.Bind(1, CurrentRun());
      while (query.Step()) {
        NewRow row;
        row.keyword = query.Text(0);
        row.page = static_cast<int>(query.Int(1));
        row.table = static_cast<int>(query.Int(2));
        row.pageUrl = query.Text(3);
        row.line = query.Text(4);
        if (!query.IsNull(5))
          row.picture = PictureRecord{query.Text(5), query.Text(6), query.Text(7)};
        found.push_back(std::move(row));
      }
    });
    return found;
  });
}

}  // namespace archive

namespace archive {

GoneOfSearch RunArchive::Gone(const std::string& keyword, std::ostream& told) {
  return Ask(told, [&] {
    GoneOfSearch gone;
    // Stands as the answer if the reading fails, since the assignment below is then not reached.
    gone.why = "the archive could not tell";
    Guarded("a reading of the gone rows", [&] {
      Statement find(*db_, "SELECT id FROM searches WHERE run = ?1 AND keyword = ?2");
      find.Bind(1, CurrentRun()).Bind(2, keyword);
      if (!find.Step()) {
        gone.why = "the keyword was not searched";
        return;
      }
      gone = GoneRowsOf(*db_, find.Int(0));
    });
    return gone;
  });
}

// Leaves one of the two fields set: a count, which may be 0, or the reason why there is none. Both
// are cleared first, so nothing from an earlier call remains.
void RunArchive::TellGone(run::KeywordReport& report, std::ostream& told) {
  const GoneOfSearch gone = Gone(report.keyword, told);
  report.goneRows.reset();
  report.goneUnknown.clear();
  if (gone.known) {
    report.goneRows = static_cast<int>(gone.rows.size());
  } else {
    report.goneUnknown = gone.why;
  }
}

// Keywords come in the run's order, including those whose search proves nothing, which have a
// reason and no rows. If a reading fails midway the list holds the keywords before it, so a caller
// must look at failure() before relying on it.
std::vector<std::pair<std::string, GoneOfSearch>> RunArchive::GoneOfRun() {
  return Ask(err_, [&] {
    std::vector<std::pair<std::string, GoneOfSearch>> found;
    Guarded("a reading of the gone rows", [&] {
      Statement searches(*db_, "SELECT id, keyword FROM searches WHERE run = ?1 ORDER BY position");
      searches.Bind(1, CurrentRun());
      // The list of searches is read to its end before GoneRowsOf runs its own queries on the same
      // connection.
      std::vector<std::pair<std::int64_t, std::string>> each;
      while (searches.Step()) each.emplace_back(searches.Int(0), searches.Text(1));
      for (const auto& [search, keyword] : each)
        found.emplace_back(keyword, GoneRowsOf(*db_, search));
    });
    return found;
  });
}

}  // namespace archive
