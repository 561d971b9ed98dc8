// What the report shows, read from an archive: the runs asked for with their
// figures, and per keyword its rows, each once (its latest sighting in those
// runs), marked new when the runs asked for saw it first.
//
// The archive is only read: opened read-only (a file or folder this user
// cannot write, or a read-only disk, does), never upgraded, and everything is
// read in one read transaction, so that a run writing meanwhile cannot make
// the summary and the rows below it disagree. The rows are handed out one
// at a time rather than gathered, so that a report of any size is made in
// little memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/RunArchive.h"
#include "archive/Sqlite.h"

namespace archive {

// Figures of a run, or of a keyword over the runs asked for.
struct Figures {
  int keywords = 0;
  int pages = 0;
  int rows = 0;
  int newRows = 0;
  int snapshots = 0;
  int failures = 0;  // keywords that failed
  int retries = 0;
  int newLogins = 0;
};

struct RunRecord {
  std::int64_t id = 0;
  std::string site;
  std::string folder;
  std::vector<std::string> keywords;
  std::string version;
  std::string started;  // ISO 8601, UTC
  std::string ended;    // empty: it never recorded its end (killed)
  std::string outcome;  // empty when it never ended
  std::optional<int> exitCode;
  double seconds = 0;
  int resumed = 0;
  Figures figures;
};

struct ReportPicture {
  std::int64_t id = 0;
  // A path recorded relative to the run's folder is given joined to it, so
  // that the file is found from any folder.
  PictureRecord record;
};

struct ReportRow {
  std::int64_t run = 0;
  int page = 0;
  int ordinal = 0;
  int table = 0;
  std::string pageUrl;
  std::vector<std::string> cells;  // UTF-8
  bool isNew = false;
  // Listed by the last earlier search of the keyword that went to its end,
  // and no longer by this one (as it was then: its run, page, picture).
  bool isGone = false;
  std::optional<ReportPicture> picture;  // of its table, when one was taken
};

// The rows of a keyword gone since the search before (GoneRows.h), as the
// report shows them.
struct GoneRecord {
  bool known = false;         // false: the keyword's search cannot prove an absence
  std::string why;            // when not known
  std::int64_t sinceRun = 0;  // the run compared with; 0: none went to its end before
  std::vector<ReportRow> rows;
};

struct KeywordRecord {
  std::string keyword;
  Figures figures;
  std::string outcome;  // of its last search: "done", "failed", "stopped"; empty: never ended
  std::string message;  // why it failed, when it did
  GoneRecord gone;      // of its last search in the runs asked for
};

struct ReportData {
  std::string archive;  // the file, as given
  std::vector<RunRecord> runs;
  Figures total;
  double seconds = 0;
  std::vector<KeywordRecord> keywords;  // in the order the runs gave them
};

// Which runs a report is about: one by its number, every run started since a
// date, or (neither) the last.
struct RunChoice {
  int run = 0;             // 0: not chosen by number
  std::string since = {};  // "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SSZ"; empty: not by date
};

using RowVisitor = std::function<void(const ReportRow&)>;

// The cells of a line as Result.txt holds them: each ends in ",".
std::vector<std::string> CellsOfLine(const std::string& line);

class ArchiveReader {
 public:
  // Opens an archive that must exist, for reading only, and begins the one
  // read transaction that everything after reads in. Throws ArchiveError
  // with the operator's message, which names the file and what to do.
  explicit ArchiveReader(const std::filesystem::path& file);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // The runs chosen; throws ArchiveError with the operator's message when
  // there is none.
  std::vector<std::int64_t> Choose(const RunChoice& choice);
  // The runs, their figures and their keywords (without their rows but the
  // gone ones).
  ReportData Read(const std::vector<std::int64_t>& runs);
  // The rows of `keyword` in `runs`, each once (its latest sighting), the
  // new ones first, then by run, page and place on the page; the same each
  // time asked. Throws ArchiveError with the operator's message.
  void Rows(const std::vector<std::int64_t>& runs, const std::string& keyword,
            const RowVisitor& visit);

 private:
  void Open(Database::Mode mode);
  [[noreturn]] void Refuse(const ArchiveError& error) const;

  std::filesystem::path file_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<ReadTransaction> reading_;
  std::int64_t version_ = 0;
};

}  // namespace archive
