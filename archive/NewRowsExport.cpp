/*
 * Writes the run's new rows to export files in two stages. The rows are read from the archive in
 * order and given to an ExportSet opened on partial files, with each table's picture after its
 * rows; once no failure is reported, the partial files are renamed to the names asked for. A
 * failure before the renames leaves the old files as they were.
 */
#include "archive/NewRowsExport.h"

#include <unistd.h>

#include <cstdio>

#include "export/ExportSet.h"
#include "util/Fd.h"

namespace archive {
namespace {

namespace fs = std::filesystem;

// Beside the file, hidden, with the extension that says its kind.
fs::path Partial(const fs::path& file) {
  // With process number 4242, out/new.csv gives out/.new.4242.partial.csv. Staying in the same
  // folder keeps the rename within one file system.
  return file.parent_path() / ("." + file.stem().string() + "." + std::to_string(::getpid()) +
                               ".partial" + file.extension().string());
}

}  // namespace

bool WriteNewRows(RunArchive& run, const std::vector<fs::path>& files, std::string& error) {
  std::vector<fs::path> partial;
  for (const fs::path& file : files) partial.push_back(Partial(file));
  const auto removePartial = [&] {
    std::error_code ec;
    for (const fs::path& file : partial) fs::remove(file, ec);
  };
  {
    exports::ExportSet exports;
    if (!exports.Open(partial, error)) {
      removePartial();
      error = "--export-new: " + error;
      return false;
    }
    const std::vector<NewRow> rows = run.NewRowsOfRun();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const NewRow& row = rows[i];
      SavedRow saved;
      saved.sCell = row.line;
      saved.table = row.table;
      saved.page = row.page;
      exports.Row(row.keyword, row.page, row.pageUrl, saved);
      // Each row carries its table's picture, so it is sent once, at the last row: for tables 1,
      // 1, 2 on a page, after the second row and after the third.
      const bool tableEnds = i + 1 == rows.size() || rows[i + 1].keyword != row.keyword ||
                             rows[i + 1].page != row.page || rows[i + 1].table != row.table;
      if (tableEnds && row.picture) {
        exports.Snapshot(
            exports::Picture{row.picture->file, row.picture->takenUtc, row.picture->sha256});
      }
    }
    exports.Flush();
    exports.Sync();
    if (!exports.failure().empty()) {
      removePartial();
      error = exports.failure() + " (--export-new)";
      return false;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    // An error code, not an exception, so that the remaining partial files can be removed and the
    // operator told which file failed.
    std::error_code ec;
    fs::rename(partial[i], files[i], ec);
    if (ec) {
      removePartial();
      error = "the export file " + files[i].string() +
              " (--export-new) could not be written: " + ec.message() + "; check its folder";
      return false;
    }
  }
  return true;
}

}  // namespace archive
