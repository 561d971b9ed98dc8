/*
 * Reads a harvest archive, an SQLite file, for a report. The constructor opens it, starts a read
 * transaction and creates the temporary view report_searches, on which the later queries rest
 * whatever the archive's version. Choose turns a run number, a date or neither into run ids; Read
 * then gathers runs, keywords, figures and gone rows in memory, while Rows hands the rows of one
 * keyword to a visitor one by one. An ArchiveError with code 0 is already worded for the operator
 * and passes through; one with an SQLite code goes to Refuse, which rewords it.
 */
#include "archive/ArchiveReader.h"

#include <sqlite3.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <system_error>

#include "archive/GoneRows.h"
#include "archive/Schema.h"

namespace archive {
namespace {

using Json = nlohmann::json;

// The chosen runs as one bound parameter: `IN (SELECT value FROM json_each(?))`.
std::string RunList(const std::vector<std::int64_t>& runs) {
  // Runs 3 and 5 become the text "[3,5]", which json_each turns back into two rows, so the SQL
  // stays the same for any number of runs. An empty list gives "[]" and selects nothing.
  return Json(runs).dump();
}

// What the report reads of a search, whatever the archive's version: one of
// version 1 had no outcome, retries or new logins yet. A view of the
// connection's own (TEMP), so that the file is never written.
constexpr std::string_view kSearchesOfVersion1 =
    "CREATE TEMP VIEW report_searches AS SELECT id, run, keyword, position, pages, "
    "NULL AS outcome, NULL AS message, 0 AS retries, 0 AS new_logins FROM main.searches";
// Both views must offer the same column names, as the queries do not know which of them is in
// place.
constexpr std::string_view kSearches =
    "CREATE TEMP VIEW report_searches AS SELECT id, run, keyword, position, pages, outcome, "
    "message, retries, new_logins FROM main.searches";

// The figures the searches hold, grouped by `group` ("s.run" or "s.keyword")
// over the runs chosen; `key` reads a group's key.
constexpr std::string_view kSearchFigures =
    "SELECT {group}, coalesce(sum(s.pages), 0), "
    "coalesce(sum(CASE WHEN s.outcome = 'failed' THEN 1 ELSE 0 END), 0), "
    "coalesce(sum(s.retries), 0), coalesce(sum(s.new_logins), 0), "
    "(SELECT count(*) FROM rows r JOIN report_searches t ON r.search = t.id "
    " WHERE t.{member} = {group} AND t.run IN (SELECT value FROM json_each(?1))), "
    "(SELECT coalesce(sum(r.new), 0) FROM rows r JOIN report_searches t ON r.search = t.id "
    " WHERE t.{member} = {group} AND t.run IN (SELECT value FROM json_each(?1))), "
    "(SELECT count(*) FROM pictures p JOIN report_searches t ON p.search = t.id "
    " WHERE t.{member} = {group} AND t.run IN (SELECT value FROM json_each(?1))) "
    "FROM report_searches s WHERE s.run IN (SELECT value FROM json_each(?1)) GROUP BY {group}";

// Fills in the two placeholders: "keyword" turns `t.{member} = {group}` into `t.keyword =
// s.keyword`. The name becomes part of the SQL itself, so it must be a column of report_searches
// chosen in the code, never outside text.
std::string FiguresQuery(std::string_view member) {
  std::string sql(kSearchFigures);
  const std::string group = "s." + std::string(member);
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"{group}", group},
                                    std::pair<std::string, std::string>{"{member}", member}}) {
    // The search goes on behind the text just put in, so a value that contained its own
    // placeholder could not loop for ever.
    for (auto at = sql.find(name); at != std::string::npos; at = sql.find(name, at + value.size()))
      sql.replace(at, name.size(), value);
  }
  return sql;
}

// Each row of a keyword once, at its latest sighting in the runs chosen (the
// newest record), in the report's order; new when the runs chosen recorded
// it first (as the summary counts it). SQLite sorts them, spilling to a
// temporary file rather than memory when they are many.
constexpr std::string_view kRows =
    "SELECT run, page, ordinal, table_no, page_url, cells, is_new, picture, path, taken, sha256, "
    "folder FROM ("
    " SELECT s.run AS run, r.page AS page, r.ordinal AS ordinal, r.table_no AS table_no, "
    "  r.page_url AS page_url, i.cells AS cells, "
    "  max(r.new) OVER (PARTITION BY r.identity) AS is_new, p.id AS picture, "
    "  p.path AS path, p.taken AS taken, coalesce(p.sha256, '') AS sha256, u.folder AS folder, "
    "  row_number() OVER (PARTITION BY r.identity ORDER BY r.id DESC) AS sighting "
    " FROM report_searches s JOIN rows r ON r.search = s.id "
    " JOIN identities i ON r.identity = i.id JOIN runs u ON u.id = s.run "
    " LEFT JOIN pictures p ON p.search = r.search AND p.page = r.page AND "
    "  p.table_no = r.table_no "
    " WHERE s.run IN (SELECT value FROM json_each(?1)) AND s.keyword = ?2) "
    "WHERE sighting = 1 ORDER BY is_new DESC, run, page, ordinal";

// The column numbers follow the SELECT list of kSearchFigures and must change with it. Column 0 is
// the group's key, which the caller reads; `keywords` is not among the columns and is left for the
// caller to set.
Figures ReadFigures(const Statement& row) {
  Figures f;
  f.pages = static_cast<int>(row.Int(1));
  f.failures = static_cast<int>(row.Int(2));
  f.retries = static_cast<int>(row.Int(3));
  f.newLogins = static_cast<int>(row.Int(4));
  f.rows = static_cast<int>(row.Int(5));
  f.newRows = static_cast<int>(row.Int(6));
  f.snapshots = static_cast<int>(row.Int(7));
  return f;
}

void Add(Figures& to, const Figures& f) {
  to.keywords += f.keywords;
  to.pages += f.pages;
  to.rows += f.rows;
  to.newRows += f.newRows;
  to.snapshots += f.snapshots;
  to.failures += f.failures;
  to.retries += f.retries;
  to.newLogins += f.newLogins;
}

std::vector<std::string> KeywordList(const std::string& json) {
  // With exceptions turned off, text that is not JSON gives a discarded value, which is no array,
  // so the list comes back empty instead of the report failing.
  const Json parsed = Json::parse(json, nullptr, false);
  std::vector<std::string> keywords;
  if (parsed.is_array()) {
    for (const Json& k : parsed)
      if (k.is_string()) keywords.push_back(k.get<std::string>());
  }
  return keywords;
}

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SSZ" as the archive writes times; empty
// for anything else.
std::string SinceTime(const std::string& since) {
  static const std::regex day(R"(\d{4}-\d{2}-\d{2})");
  static const std::regex time(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
  // A day stands for its first second: "2024-05-01" becomes "2024-05-01T00:00:00Z", so runs
  // started at any time that day are included. The patterns check the shape only, not whether the
  // date exists.
  if (std::regex_match(since, day)) return since + "T00:00:00Z";
  if (std::regex_match(since, time)) return since;
  return {};
}

// A picture's file as the harvest named it: a relative name is relative to
// the folder the run worked in, not to wherever the report is made.
std::filesystem::path Resolved(const std::string& path, const std::string& folder) {
  const std::filesystem::path file(path);
  // With the folder "/data/run", "a.png" becomes "/data/run/a.png", while "/pics/a.png" stays as
  // it is. With no folder known, the name is returned unchanged.
  if (file.is_absolute() || folder.empty()) return file;
  return std::filesystem::path(folder) / file;
}

// SQLite's words without what we were doing ("running a statement: "),
// which tells the operator nothing.
std::string SqliteSaid(const ArchiveError& error) {
  const std::string_view what = error.what();
  const std::size_t colon = what.find(": ");
  if (colon == std::string_view::npos) return std::string(what);
  const std::string_view doing = what.substr(0, colon);
  // Only a prefix of our own is cut: "running a statement: database is locked" becomes "database
  // is locked", but a message whose colon belongs to SQLite's own words is kept whole.
  for (const std::string_view ours : {"preparing ", "running ", "binding "}) {
    if (doing.starts_with(ours)) return std::string(what.substr(colon + 2));
  }
  return std::string(what);
}

bool Exists(const std::filesystem::path& file) {
  // The error code overload makes a failed look at the file answer false instead of throwing from
  // within the constructor's catch block.
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
}

bool HasLog(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file.string() + "-wal", ec);
  // A log that is missing or empty holds no transactions, so both count as none.
  return !ec && size > 0;
}

// One reading of the runs chosen, a piece at a time.
class Reading {
 public:
  // Runs, Keywords and Gone must be called in that order: Keywords takes its order from
  // data_.runs, and Gone goes through data_.keywords. The list is kept as a member because every
  // query binds it.
  Reading(Database& db, const std::vector<std::int64_t>& chosen, ReportData& data)
      : db_(db), list_(RunList(chosen)), data_(data) {}

  // What each keyword's last search in the runs chosen no longer lists.
  void Gone(std::int64_t version) {
    // The highest run id among the runs chosen decides which search is the keyword's last.
    Statement last(db_,
                   "SELECT s.id FROM report_searches s WHERE s.keyword = ?2 AND "
                   "s.run IN (SELECT value FROM json_each(?1)) ORDER BY s.run DESC LIMIT 1");
    Statement folder(db_, "SELECT folder FROM runs WHERE id = ?1");
    // Looks the picture up by its place, as a gone row brings the picture's path but not its id.
    // The query is not limited to the runs chosen, since the row may come from an earlier run.
    Statement picture(db_,
                      "SELECT p.id FROM pictures p JOIN searches s ON p.search = s.id "
                      "WHERE s.run = ?1 AND s.keyword = ?2 AND p.page = ?3 AND p.table_no = ?4");
    for (KeywordRecord& k : data_.keywords) {
      // The reason is set for each keyword, so that the report can tell "not known" from "nothing
      // gone".
      if (version < 3) {
        k.gone.why = "the archive was written before harvester told which rows are gone";
        continue;
      }
      // The statements are prepared once and used for every keyword, so each has to be reset
      // before it is bound and stepped again.
      last.Reset();
      last.Bind(1, list_).Bind(2, k.keyword);
      if (!last.Step()) {
        k.gone.why = "the keyword was not searched";
        continue;
      }
      GoneOfSearch gone = GoneRowsOf(db_, last.Int(0));
      k.gone.known = gone.known;
      k.gone.why = gone.why;
      k.gone.sinceRun = gone.sinceRun;
      folder.Reset();
      folder.Bind(1, gone.sinceRun);
      const std::string then = folder.Step() ? folder.Text(0) : std::string();
      for (const GoneRow& g : gone.rows) {
        ReportRow row;
        row.run = g.run;
        row.page = g.page;
        row.ordinal = g.ordinal;
        row.table = g.table;
        row.pageUrl = g.pageUrl;
        row.cells = CellsOfLine(g.cells);
        row.isGone = true;
        if (!g.picturePath.empty()) {
          picture.Reset();
          picture.Bind(1, g.run).Bind(2, k.keyword).Bind(3, g.page).Bind(4, g.table);
          // When no picture is recorded at that place, the row is still listed, only without one.
          if (picture.Step()) {
            row.picture = ReportPicture{
                picture.Int(0),
                PictureRecord{Resolved(g.picturePath, then), g.pictureTaken, g.pictureSha256}};
          }
        }
        k.gone.rows.push_back(std::move(row));
      }
    }
  }

  // The runs, then their figures and the totals.
  void Runs() {
    // Maps a run's id to its index in data_.runs. An index stays valid while the vector grows; a
    // pointer or reference would not.
    std::map<std::int64_t, std::size_t> runAt;
    Statement runs(db_,
                   "SELECT id, site, folder, keywords, version, started, coalesce(ended, ''), "
                   "coalesce(outcome, ''), exit_code, seconds, resumed FROM runs "
                   "WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id");
    runs.Bind(1, list_);
    while (runs.Step()) {
      RunRecord r;
      r.id = runs.Int(0);
      r.site = runs.Text(1);
      r.folder = runs.Text(2);
      r.keywords = KeywordList(runs.Text(3));
      r.version = runs.Text(4);
      r.started = runs.Text(5);
      r.ended = runs.Text(6);
      r.outcome = runs.Text(7);
      // A NULL exit code is not read as 0, which would look like a code the run had really
      // recorded.
      if (!runs.IsNull(8)) r.exitCode = static_cast<int>(runs.Int(8));
      r.seconds = runs.Real(9);
      r.resumed = static_cast<int>(runs.Int(10));
      // Counts the keywords the run was given, whether or not it got to search them.
      r.figures.keywords = static_cast<int>(r.keywords.size());
      runAt[r.id] = data_.runs.size();
      data_.runs.push_back(std::move(r));
    }
    Statement perRun(db_, FiguresQuery("run"));
    perRun.Bind(1, list_);
    while (perRun.Step()) {
      // A run without searches has no group in this query and keeps the figures it was built with.
      // The lookup needs every run that has searches to have been read above.
      RunRecord& r = data_.runs[runAt.at(perRun.Int(0))];
      // ReadFigures returns a new Figures without this count, so it is saved and put back.
      const int keywords = r.figures.keywords;
      r.figures = ReadFigures(perRun);
      r.figures.keywords = keywords;
    }
    for (const RunRecord& r : data_.runs) {
      // The totals are plain sums over the runs: a keyword named by two of them counts twice in
      // total.keywords.
      Add(data_.total, r.figures);
      data_.seconds += r.seconds;
    }
  }

  // The keywords in the order the runs name them, their figures and how
  // their last search ended.
  void Keywords() {
    // Entering the named keywords first fixes their order and lists even those never searched. A
    // keyword found only in the searches is added behind them by the calls to Of below.
    for (const RunRecord& r : data_.runs)
      for (const std::string& k : r.keywords) Of(k);
    Statement perKeyword(db_, FiguresQuery("keyword"));
    perKeyword.Bind(1, list_);
    while (perKeyword.Step()) Of(perKeyword.Text(0)).figures = ReadFigures(perKeyword);
    // The rows come in ascending run order and each overwrites the one before: a keyword that
    // failed in run 3 and was searched again in run 5 ends with the outcome and message of run 5.
    Statement ends(db_,
                   "SELECT s.keyword, coalesce(s.outcome, ''), coalesce(s.message, '') "
                   "FROM report_searches s WHERE s.run IN (SELECT value FROM json_each(?1)) "
                   "ORDER BY s.run");
    ends.Bind(1, list_);
    while (ends.Step()) {
      KeywordRecord& k = Of(ends.Text(0));
      k.outcome = ends.Text(1);
      k.message = ends.Text(2);
    }
  }

 private:
  // Finds the keyword's record or appends an empty one. The size before the append is the new
  // record's index. The reference holds only until the next new keyword, which may move the
  // vector's contents.
  KeywordRecord& Of(const std::string& keyword) {
    auto [it, added] = keywordAt_.emplace(keyword, data_.keywords.size());
    if (added) data_.keywords.push_back(KeywordRecord{keyword, {}, {}, {}, {}});
    return data_.keywords[it->second];
  }

  Database& db_;
  const std::string list_;
  ReportData& data_;
  std::map<std::string, std::size_t> keywordAt_;
};

}  // namespace

// Splits at every comma, which ends a cell rather than parting two: "a,b," and "a,b" both give two
// cells, "a,,b" gives three with an empty one in the middle, and an empty line gives none. There
// is no quoting.
std::vector<std::string> CellsOfLine(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t begin = 0;
  for (auto comma = line.find(','); comma != std::string::npos; comma = line.find(',', begin)) {
    cells.push_back(line.substr(begin, comma - begin));
    begin = comma + 1;
  }
  if (begin < line.size()) cells.push_back(line.substr(begin));
  return cells;
}

ArchiveReader::ArchiveReader(const std::filesystem::path& file) : file_(file) {
  try {
    Open(Database::Mode::kReadOnly);
  } catch (const ArchiveError& error) {
    // SQLite's readers share the WAL's index (FILE-shm) and cannot make it
    // in a folder this user cannot write (SQLITE_READONLY), or on a
    // read-only disk (SQLITE_CANTOPEN, the file itself being there). With no
    // log beside the file, the file holds every transaction and no writer
    // has it open (a writer keeps both files): it is read as it stands.
    const bool noIndex =
        error.code() == SQLITE_READONLY || (error.code() == SQLITE_CANTOPEN && Exists(file_));
    if (!noIndex) {
      // Code 0 marks the refusals Open words itself, such as a newer archive version; they go on
      // unchanged.
      if (error.code() == 0) throw;
      Refuse(error);
    }
    // A log with content may hold transactions the file lacks, and reading the file alone would
    // silently leave them out of the report. So the operator is told to copy both files instead.
    if (HasLog(file_)) {
      throw ArchiveError(
          "the archive " + file_.string() + " cannot be read here: its folder cannot be written, " +
              "and SQLite needs to share its write-ahead log (" + file_.string() +
              "-wal) with it there; copy both files to a folder this user can write, or make the "
              "report where the archive was written",
          error.code());
    }
    try {
      // Open starts from the beginning here, with a new connection, transaction and view in place
      // of whatever the first attempt left.
      Open(Database::Mode::kImmutable);
    } catch (const ArchiveError& again) {
      if (again.code() == 0) throw;
      Refuse(again);
    }
  }
}

ArchiveReader::~ArchiveReader() = default;

void ArchiveReader::Open(Database::Mode mode) {
  const std::string named = "the archive " + file_.string();
  // On a second call the old transaction has to end before the assignment to db_ destroys the
  // connection it was begun on.
  reading_.reset();
  db_ = std::make_unique<Database>(file_, mode);
  reading_ = std::make_unique<ReadTransaction>(*db_);
  // The first statement takes the snapshot that everything after reads.
  Statement look(*db_,
                 "SELECT (SELECT user_version FROM pragma_user_version), "
                 "(SELECT count(*) FROM sqlite_schema)");
  look.Step();
  const std::int64_t version = look.Int(0);
  version_ = version;
  const std::int64_t tables = look.Int(1);
  // Checked before any table is read, as a later version may have laid the tables out differently.
  if (version > kSchemaVersion) {
    throw ArchiveError(named + " was written by a newer harvester (archive version " +
                           std::to_string(version) + "; this one reads up to " +
                           std::to_string(kSchemaVersion) +
                           "): use that harvester, or give another --archive FILE",
                       0);
  }
  // SQLite gives user_version 0 to a database that never set it. With tables in it, the file
  // belongs to something else; without tables it is merely empty, which the next check reports.
  if (version == 0 && tables > 0) {
    throw ArchiveError(
        named + " is an SQLite database of another program: give another --archive FILE", 0);
  }
  if (version == 0) throw ArchiveError(named + " holds no run yet", 0);
  // Needed before Read or Rows, whose queries name report_searches. A version 1 archive gets NULL
  // outcomes and zero counts in place of the columns it lacks.
  db_->Execute(version < 2 ? kSearchesOfVersion1 : kSearches);
}

// Every branch throws, so the callers need no return after it. The SQLite code is carried over
// into the new error, and the advice at the end of the message depends on it.
void ArchiveReader::Refuse(const ArchiveError& error) const {
  const std::string named = "the archive " + file_.string();
  const std::string said = " (" + SqliteSaid(error) + ")";
  switch (error.code()) {
    case SQLITE_CORRUPT:
      throw ArchiveError(named + " is damaged" + said + ": restore it from a copy; `sqlite3 " +
                             file_.string() + " .recover` may save what it still holds",
                         error.code());
    case SQLITE_NOTADB:
      throw ArchiveError(
          named + " is not a harvester archive" + said + ": give another --archive FILE",
          error.code());
    case SQLITE_CANTOPEN:
      throw ArchiveError(named + " cannot be opened" + said +
                             ": check that it exists and that this user can read it",
                         error.code());
    case SQLITE_IOERR:
      throw ArchiveError(named + " could not be read" + said +
                             ": check the disk it is on, then make the report again",
                         error.code());
    // Both codes mean that someone else holds a lock, so waiting is the advice, not another file.
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      throw ArchiveError(named + " stayed locked by another program" + said +
                             "; make the report again when it is done",
                         error.code());
    default:
      throw ArchiveError(named + " cannot be read" + said + ": give another --archive FILE",
                         error.code());
  }
}

// A run number goes before a date, and with neither the last run is taken. The result is never
// empty: a choice that matches nothing throws.
std::vector<std::int64_t> ArchiveReader::Choose(const RunChoice& choice) {
  const std::string named = "the archive " + file_.string();
  try {
    std::vector<std::int64_t> runs;
    // max(id) over an empty table is NULL, which coalesce turns into 0, so 0 stands for an archive
    // without runs.
    const std::int64_t last = db_->QueryInt("SELECT coalesce(max(id), 0) FROM runs");
    if (last == 0) throw ArchiveError(named + " holds no run yet", 0);
    if (choice.run > 0) {
      Statement exists(*db_, "SELECT id FROM runs WHERE id = ?1");
      exists.Bind(1, choice.run);
      if (!exists.Step()) {
        throw ArchiveError(named + " has no run " + std::to_string(choice.run) +
                               " (its last run is " + std::to_string(last) + ")",
                           0);
      }
      return {choice.run};
    }
    if (!choice.since.empty()) {
      const std::string since = SinceTime(choice.since);
      if (since.empty()) {
        throw ArchiveError(
            "--since takes a date as YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC), not \"" +
                choice.since + "\"",
            0);
      }
      // Compares the times as text, which gives the order in time because SinceTime returns the
      // form the archive writes, from year down to second.
      Statement query(*db_, "SELECT id FROM runs WHERE started >= ?1 ORDER BY id");
      query.Bind(1, since);
      while (query.Step()) runs.push_back(query.Int(0));
      if (runs.empty()) throw ArchiveError("no run of " + named + " started since " + since, 0);
      return runs;
    }
    return {last};
  } catch (const ArchiveError& error) {
    // The refusals thrown inside the try block above carry code 0 and must not be reworded by
    // Refuse.
    if (error.code() == 0) throw;
    Refuse(error);
  }
}

// Fills one ReportData through Reading. The rows still listed are not part of it, as they may be
// many; Rows delivers those.
ReportData ArchiveReader::Read(const std::vector<std::int64_t>& chosen) {
  ReportData data;
  data.archive = file_.string();
  try {
    Reading reading(*db_, chosen, data);
    reading.Runs();
    reading.Keywords();
    reading.Gone(version_);
  } catch (const ArchiveError& error) {
    if (error.code() == 0) throw;
    Refuse(error);
  }
  return data;
}

void ArchiveReader::Rows(const std::vector<std::int64_t>& runs, const std::string& keyword,
                         const RowVisitor& visit) {
  try {
    Statement rows(*db_, kRows);
    rows.Bind(1, RunList(runs)).Bind(2, keyword);
    // One row object serves the whole loop, so a visitor that wants to keep a row after it returns
    // has to copy it.
    ReportRow row;
    while (rows.Step()) {
      row.run = rows.Int(0);
      row.page = static_cast<int>(rows.Int(1));
      row.ordinal = static_cast<int>(rows.Int(2));
      row.table = static_cast<int>(rows.Int(3));
      row.pageUrl = rows.Text(4);
      row.cells = CellsOfLine(rows.Text(5));
      row.isNew = rows.Int(6) != 0;
      // Without this reset a row that has no picture would show the one of the row before it.
      row.picture.reset();
      // The picture's id is NULL when the LEFT JOIN found no picture for the row's search, page
      // and table.
      if (!rows.IsNull(7)) {
        row.picture = ReportPicture{
            rows.Int(7),
            PictureRecord{Resolved(rows.Text(8), rows.Text(11)), rows.Text(9), rows.Text(10)}};
      }
      visit(row);
    }
  } catch (const ArchiveError& error) {
    if (error.code() == 0) throw;
    Refuse(error);
  }
}

}  // namespace archive
