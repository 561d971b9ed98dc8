// What the report shows, read from an archive: the runs asked for with their
// figures, and per keyword its rows, each once (its latest sighting in those
// runs), marked new when the runs asked for saw it first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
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
  std::optional<std::int64_t> picture;  // its id among the data's pictures
};

struct KeywordRecord {
  std::string keyword;
  Figures figures;
  std::string outcome;  // of its last search: "done", "failed", "stopped"; empty: never ended
  std::string message;  // why it failed, when it did
  std::vector<ReportRow> rows;  // the new ones first
};

struct ReportData {
  std::string archive;  // the file, as given
  std::vector<RunRecord> runs;
  Figures total;
  double seconds = 0;
  std::vector<KeywordRecord> keywords;  // in the order the runs gave them
  std::map<std::int64_t, ReportPicture> pictures;
};

// Which runs a report is about: one by its number, every run started since a
// date, or (neither) the last.
struct RunChoice {
  int run = 0;             // 0: not chosen by number
  std::string since = {};  // "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SSZ"; empty: not by date
};

class ArchiveReader {
 public:
  // Opens an archive that must exist (upgrading an older one); throws
  // ArchiveError with the operator's message.
  explicit ArchiveReader(const std::filesystem::path& file);
  // The runs chosen; throws ArchiveError with the operator's message when
  // there is none.
  std::vector<std::int64_t> Choose(const RunChoice& choice);
  ReportData Read(const std::vector<std::int64_t>& runs);

 private:
  std::filesystem::path file_;
  std::unique_ptr<Database> db_;
};

}  // namespace archive
