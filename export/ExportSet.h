// The exports of a run (`--export FILE.csv`, `--export FILE.jsonl`, or
// `export = FILE` in the config file): which files, and feeding them the rows
// and snapshots the harvest reports.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/CsvExport.h"
#include "export/JsonlExport.h"
#include "harvest/RowSink.h"

namespace exports {

enum class ExportKind { kCsv, kJsonl };

// The kind by the file's extension (".csv", ".jsonl", any case); none for
// any other.
std::optional<ExportKind> ExportKindOf(const std::filesystem::path& file);

// An error text when the list is not usable: an unknown extension, or two
// files of one kind. Empty when it is.
std::string CheckExportFiles(const std::vector<std::filesystem::path>& files);

class ExportSet {
 public:
  // Creates (replaces) every file; false with `error` set when one cannot be.
  bool Open(const std::vector<std::filesystem::path>& files, std::string& error);

  // A row saved while searching `keywordUtf8`; `page` counted within it.
  void Row(const std::string& keywordUtf8, int page, const SavedRow& row);
  // A snapshot written after the rows of its table.
  void Snapshot(const std::filesystem::path& file);
  // Writes whatever is held (a keyword's run rested, or the run ends).
  void Flush();

  // The first write failure, for the operator; empty while there was none.
  const std::string& failure() const { return failure_; }
  bool empty() const { return !csv_ && !jsonl_; }

 private:
  void Check(bool written, const std::filesystem::path& file);

  std::unique_ptr<CsvExport> csv_;
  std::unique_ptr<JsonlExport> jsonl_;
  std::string failure_;
};

}  // namespace exports
