#include "archive/ArchiveReader.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <unordered_set>

#include "archive/Schema.h"

namespace archive {
namespace {

using Json = nlohmann::json;

// The chosen runs as one bound parameter: `IN (SELECT value FROM json_each(?))`.
std::string RunList(const std::vector<std::int64_t>& runs) {
  return Json(runs).dump();
}

// The figures the searches hold, grouped by `group` ("s.run" or "s.keyword")
// over the runs chosen; `key` reads a group's key.
constexpr std::string_view kSearchFigures =
    "SELECT {group}, coalesce(sum(s.pages), 0), "
    "coalesce(sum(CASE WHEN s.outcome = 'failed' THEN 1 ELSE 0 END), 0), "
    "coalesce(sum(s.retries), 0), coalesce(sum(s.new_logins), 0), "
    "(SELECT count(*) FROM rows r JOIN searches t ON r.search = t.id WHERE t.{member} = {group} "
    " AND t.run IN (SELECT value FROM json_each(?1))), "
    "(SELECT coalesce(sum(r.new), 0) FROM rows r JOIN searches t ON r.search = t.id "
    " WHERE t.{member} = {group} AND t.run IN (SELECT value FROM json_each(?1))), "
    "(SELECT count(*) FROM pictures p JOIN searches t ON p.search = t.id "
    " WHERE t.{member} = {group} AND t.run IN (SELECT value FROM json_each(?1))) "
    "FROM searches s WHERE s.run IN (SELECT value FROM json_each(?1)) GROUP BY {group}";

std::string FiguresQuery(std::string_view member) {
  std::string sql(kSearchFigures);
  const std::string group = "s." + std::string(member);
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"{group}", group},
                                    std::pair<std::string, std::string>{"{member}", member}}) {
    for (auto at = sql.find(name); at != std::string::npos; at = sql.find(name, at + value.size()))
      sql.replace(at, name.size(), value);
  }
  return sql;
}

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

// The cells of a line as Result.txt holds them: each ends in ",".
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t begin = 0;
  for (auto comma = line.find(','); comma != std::string::npos; comma = line.find(',', begin)) {
    cells.push_back(line.substr(begin, comma - begin));
    begin = comma + 1;
  }
  if (begin < line.size()) cells.push_back(line.substr(begin));
  return cells;
}

std::vector<std::string> KeywordList(const std::string& json) {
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
  if (std::regex_match(since, day)) return since + "T00:00:00Z";
  if (std::regex_match(since, time)) return since;
  return {};
}

}  // namespace

ArchiveReader::ArchiveReader(const std::filesystem::path& file) : file_(file) {
  OpenRequest request;
  request.file = file;
  request.create = false;
  db_ = OpenArchive(request);
}

std::vector<std::int64_t> ArchiveReader::Choose(const RunChoice& choice) {
  const std::string named = "the archive " + file_.string();
  std::vector<std::int64_t> runs;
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
    Statement query(*db_, "SELECT id FROM runs WHERE started >= ?1 ORDER BY id");
    query.Bind(1, since);
    while (query.Step()) runs.push_back(query.Int(0));
    if (runs.empty()) throw ArchiveError("no run of " + named + " started since " + since, 0);
    return runs;
  }
  return {last};
}

namespace {

// One reading of the runs chosen, a piece at a time.
class Reading {
 public:
  Reading(Database& db, const std::vector<std::int64_t>& chosen, ReportData& data)
      : db_(db), list_(RunList(chosen)), chosen_(chosen.begin(), chosen.end()), data_(data) {}

  // The runs, then their figures and the totals.
  void Runs() {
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
      if (!runs.IsNull(8)) r.exitCode = static_cast<int>(runs.Int(8));
      r.seconds = runs.Real(9);
      r.resumed = static_cast<int>(runs.Int(10));
      r.figures.keywords = static_cast<int>(r.keywords.size());
      runAt[r.id] = data_.runs.size();
      data_.runs.push_back(std::move(r));
    }
    Statement perRun(db_, FiguresQuery("run"));
    perRun.Bind(1, list_);
    while (perRun.Step()) {
      RunRecord& r = data_.runs[runAt.at(perRun.Int(0))];
      const int keywords = r.figures.keywords;
      r.figures = ReadFigures(perRun);
      r.figures.keywords = keywords;
    }
    for (const RunRecord& r : data_.runs) {
      Add(data_.total, r.figures);
      data_.seconds += r.seconds;
    }
  }

  // The keywords in the order the runs name them, their figures and how
  // their last search ended.
  void Keywords() {
    for (const RunRecord& r : data_.runs)
      for (const std::string& k : r.keywords) Of(k);
    Statement perKeyword(db_, FiguresQuery("keyword"));
    perKeyword.Bind(1, list_);
    while (perKeyword.Step()) Of(perKeyword.Text(0)).figures = ReadFigures(perKeyword);
    Statement ends(db_,
                   "SELECT s.keyword, coalesce(s.outcome, ''), coalesce(s.message, '') "
                   "FROM searches s WHERE s.run IN (SELECT value FROM json_each(?1)) "
                   "ORDER BY s.run");
    ends.Bind(1, list_);
    while (ends.Step()) {
      KeywordRecord& k = Of(ends.Text(0));
      k.outcome = ends.Text(1);
      k.message = ends.Text(2);
    }
  }

  // Each row once, at its latest sighting (the newest record comes first),
  // the new ones first.
  void Rows() {
    Statement rows(db_,
                   "SELECT s.keyword, s.run, r.page, r.ordinal, r.table_no, r.page_url, i.cells, "
                   "i.id, i.first_run, p.id, p.path, p.taken, coalesce(p.sha256, '') "
                   "FROM rows r JOIN searches s ON r.search = s.id "
                   "JOIN identities i ON r.identity = i.id "
                   "LEFT JOIN pictures p ON p.search = r.search AND p.page = r.page AND "
                   "p.table_no = r.table_no "
                   "WHERE s.run IN (SELECT value FROM json_each(?1)) ORDER BY r.id DESC");
    rows.Bind(1, list_);
    std::unordered_set<std::int64_t> shown;
    while (rows.Step()) {
      if (!shown.insert(rows.Int(7)).second) continue;
      ReportRow row;
      row.run = rows.Int(1);
      row.page = static_cast<int>(rows.Int(2));
      row.ordinal = static_cast<int>(rows.Int(3));
      row.table = static_cast<int>(rows.Int(4));
      row.pageUrl = rows.Text(5);
      row.cells = Cells(rows.Text(6));
      row.isNew = chosen_.count(rows.Int(8)) > 0;
      if (!rows.IsNull(9)) {
        const std::int64_t id = rows.Int(9);
        row.picture = id;
        data_.pictures.emplace(
            id, ReportPicture{id, PictureRecord{rows.Text(10), rows.Text(11), rows.Text(12)}});
      }
      Of(rows.Text(0)).rows.push_back(std::move(row));
    }
    for (KeywordRecord& k : data_.keywords) {
      std::sort(k.rows.begin(), k.rows.end(), [](const ReportRow& a, const ReportRow& b) {
        if (a.isNew != b.isNew) return a.isNew;
        if (a.run != b.run) return a.run < b.run;
        if (a.page != b.page) return a.page < b.page;
        return a.ordinal < b.ordinal;
      });
    }
  }

 private:
  KeywordRecord& Of(const std::string& keyword) {
    auto [it, added] = keywordAt_.emplace(keyword, data_.keywords.size());
    if (added) data_.keywords.push_back(KeywordRecord{keyword, {}, {}, {}, {}});
    return data_.keywords[it->second];
  }

  Database& db_;
  const std::string list_;
  const std::set<std::int64_t> chosen_;
  ReportData& data_;
  std::map<std::string, std::size_t> keywordAt_;
};

}  // namespace

ReportData ArchiveReader::Read(const std::vector<std::int64_t>& chosen) {
  ReportData data;
  data.archive = file_.string();
  Reading reading(*db_, chosen, data);
  reading.Runs();
  reading.Keywords();
  reading.Rows();
  return data;
}

}  // namespace archive
