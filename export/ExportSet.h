// The exports of a run (`--export FILE.csv`, `--export FILE.jsonl`, or
// `export = FILE` in the config file): which files, and feeding them the rows
// and snapshots the harvest reports.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/CsvExport.h"
#include "export/JsonlExport.h"
#include "form/RowSink.h"

namespace exports {

enum class ExportKind { kCsv, kJsonl };

// The kind by the file's extension (".csv", ".jsonl", any case); none for
// any other.
std::optional<ExportKind> ExportKindOf(const std::filesystem::path& file);

// An error text when the list is not usable: an unknown extension, or two
// files of one kind. Empty when it is. `flag` names the option in the text.
std::string CheckExportFiles(const std::vector<std::filesystem::path>& files,
                             std::string_view flag = "--export");

class ExportSet {
 public:
  // Creates (replaces) every file; false with `error` set when one cannot be.
  bool Open(const std::vector<std::filesystem::path>& files, std::string& error);
  // Goes on with the files of a run before this one, each cut back to the
  // length given for its kind (-1: start the file anew).
  bool Continue(const std::vector<std::filesystem::path>& files, std::int64_t csvLength,
                std::int64_t jsonlLength, std::string& error);

  // A row saved while searching `keywordUtf8`; `page` counted within it,
  // `pageUrl` the page's address.
  void Row(const std::string& keywordUtf8, int page, const std::string& pageUrl,
           const SavedRow& row);
  // A picture written after the rows of its table, taken at `takenUtc`.
  void Snapshot(const std::filesystem::path& file, const std::tm& takenUtc);
  // The picture of the table in hand could not be taken, for `why`.
  void SnapshotFailed(const std::string& why);
  // The same, described already (as the archive keeps it).
  void Snapshot(const Picture& picture);
  // Writes whatever is held (a keyword's run rested, or the run ends).
  void Flush();
  // Makes what was written survive a power cut.
  void Sync();

  // Bytes written to each file so far; -1 for a kind not written.
  [[nodiscard]] std::int64_t csvLength() const { return csv_ ? csv_->length() : -1; }
  [[nodiscard]] std::int64_t jsonlLength() const { return jsonl_ ? jsonl_->length() : -1; }

  // The first write failure, for the operator; empty while there was none.
  const std::string& failure() const { return failure_; }
  bool empty() const { return !csv_ && !jsonl_; }

 private:
  bool OpenEach(const std::vector<std::filesystem::path>& files, std::int64_t csvLength,
                std::int64_t jsonlLength, bool continuing, std::string& error);
  void Check(bool written, const std::filesystem::path& file);

  std::unique_ptr<CsvExport> csv_;
  std::unique_ptr<JsonlExport> jsonl_;
  std::string failure_;
};

}  // namespace exports
