/*
 * Turns the gone rows of a run into export files. WriteGoneRows reads them once through the run's
 * archive, then has GoneRowsCsv or GoneRowsJsonl build the whole text of each file in memory
 * before it is written, so that all the files come from the same reading. A keyword whose search
 * proves no absence carries no rows, which is why neither builder tests for it.
 */
#include "archive/GoneRowsExport.h"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "archive/ArchiveReader.h"
#include "export/CsvExport.h"
#include "export/ExportSet.h"
#include "util/Fd.h"

namespace archive {

std::string GoneRowsCsv(const std::vector<std::pair<std::string, GoneOfSearch>>& gone) {
  // The header row comes first and serves all keywords, so the widest row must be found before
  // anything is written.
  std::size_t widest = 0;
  for (const auto& [keyword, search] : gone) {
    for (const GoneRow& row : search.rows) widest = std::max(widest, CellsOfLine(row.cells).size());
  }
  std::vector<std::string> names = {"keyword",        "last_seen_run",  "page",
                                    "page_url",       "table",          "snapshot",
                                    "snapshot_taken", "snapshot_sha256"};
  // A widest row of 3 cells adds field1, field2 and field3 after the eight fixed columns.
  for (std::size_t i = 1; i <= widest; ++i) names.push_back("field" + std::to_string(i));
  std::string text = "\xEF\xBB\xBF" + exports::CsvRecord(names);
  for (const auto& [keyword, search] : gone) {
    for (const GoneRow& row : search.rows) {
      // These values must stay in the order of the names above, since position alone ties a value
      // to its column.
      std::vector<std::string> fields = {
          keyword,          std::to_string(row.run),   std::to_string(row.page),
          row.pageUrl,      std::to_string(row.table), row.picturePath,
          row.pictureTaken, row.pictureSha256};
      for (std::string& cell : CellsOfLine(row.cells)) fields.push_back(std::move(cell));
      text += exports::CsvRecord(fields);
    }
  }
  return text;
}

std::string GoneRowsJsonl(const std::vector<std::pair<std::string, GoneOfSearch>>& gone) {
  using Json = nlohmann::json;
  std::string text;
  // A row without a picture has empty strings here; they become null in the file rather than "".
  const auto orNull = [](const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); };
  for (const auto& [keyword, search] : gone) {
    for (const GoneRow& row : search.rows) {
      const Json line = {{"keyword", keyword},
                         {"last_seen_run", row.run},
                         {"page", row.page},
                         {"page_url", row.pageUrl},
                         {"table", row.table},
                         {"fields", CellsOfLine(row.cells)},
                         {"snapshot", orNull(row.picturePath)},
                         {"snapshot_taken", orNull(row.pictureTaken)},
                         {"snapshot_sha256", orNull(row.pictureSha256)}};
      // The indent of -1 keeps each object on one line, as the format needs. Bytes that are not
      // valid UTF-8 are replaced, where the default handler would throw.
      text += line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    }
  }
  return text;
}

bool WriteGoneRows(RunArchive& run, const std::vector<std::filesystem::path>& files,
                   std::string& error) {
  const std::vector<std::pair<std::string, GoneOfSearch>> gone = run.GoneOfRun();
  // Asked after the reading, which may itself have failed and left the list short. An earlier
  // failure in the same run stops the export as well.
  if (!run.failure().empty()) {
    error = run.failure() + " (--export-gone not written)";
    return false;
  }
  for (const std::filesystem::path& file : files) {
    const bool csv = exports::ExportKindOf(file) == exports::ExportKind::kCsv;
    if (!util::WriteFileWhole(file, csv ? GoneRowsCsv(gone) : GoneRowsJsonl(gone))) {
      error = "the export file " + file.string() +
              " (--export-gone) could not be written: " + util::ErrnoText(errno) +
              "; check its folder and the free space";
      return false;
    }
  }
  return true;
}

}  // namespace archive
