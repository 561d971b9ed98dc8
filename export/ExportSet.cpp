/*
 * Sends each saved row to a CSV file, a JSON Lines file or both, while pictures go to the JSON
 * Lines file alone. Opening checks the whole list, then creates or continues each file. Write
 * results pass through one check that records a failure instead of stopping the caller.
 */
#include "export/ExportSet.h"

#include <algorithm>

#include "util/Fd.h"
#include "util/Text.h"

namespace exports {

std::optional<ExportKind> ExportKindOf(const std::filesystem::path& file) {
  // Only the last extension counts, in either letter case: "a.CSV" is CSV, "a.csv.gz" is neither
  // kind.
  const std::string extension = text::LowerAsciiBytes(file.extension().string());
  if (extension == ".csv") return ExportKind::kCsv;
  if (extension == ".jsonl") return ExportKind::kJsonl;
  return std::nullopt;
}

std::string CheckExportFiles(const std::vector<std::filesystem::path>& files,
                             std::string_view flag) {
  int csv = 0, jsonl = 0;
  for (const auto& file : files) {
    const auto kind = ExportKindOf(file);
    if (!kind)
      return std::string(flag) + " takes a file ending in .csv or .jsonl, not \"" + file.string() +
             "\"";
    (*kind == ExportKind::kCsv ? csv : jsonl)++;
  }
  // "a.csv" with "b.csv" makes csv 2 and is refused, since the set holds one writer per kind; an
  // empty list passes.
  if (csv > 1 || jsonl > 1)
    return std::string(flag) + " takes at most one .csv and one .jsonl file";
  return "";
}

bool ExportSet::Open(const std::vector<std::filesystem::path>& files, std::string& error) {
  // The lengths are not read when `continuing` is false.
  return OpenEach(files, -1, -1, false, error);
}

bool ExportSet::Continue(const std::vector<std::filesystem::path>& files, std::int64_t csvLength,
                         std::int64_t jsonlLength, std::string& error) {
  return OpenEach(files, csvLength, jsonlLength, true, error);
}

bool ExportSet::OpenEach(const std::vector<std::filesystem::path>& files, std::int64_t csvLength,
                         std::int64_t jsonlLength, bool continuing, std::string& error) {
  // This runs before anything is opened, because creating a file empties it: a bad list leaves
  // existing files untouched.
  if (std::string e = CheckExportFiles(files); !e.empty()) {
    error = e;
    return false;
  }
  for (const auto& file : files) {
    if (ExportKindOf(file) == ExportKind::kCsv) {
      csv_ =
          continuing ? CsvExport::Continue(file, csvLength, error) : CsvExport::Create(file, error);
      if (!csv_) return false;
    } else {
      jsonl_ = continuing ? JsonlExport::Continue(file, jsonlLength, error)
                          : JsonlExport::Create(file, error);
      if (!jsonl_) return false;
    }
  }
  return true;
}

void ExportSet::Row(const std::string& keywordUtf8, int page, const std::string& pageUrl,
                    const SavedRow& row) {
  if (empty()) return;
  // The cells are split once for both files: "a,b," gives a and b. The CSV writer reads them
  // first, as the JSON Lines row then moves them away.
  std::vector<std::string> fields = SplitCells(row.sCell);
  if (csv_) Check(csv_->Write(keywordUtf8, page, fields), csv_->file());
  if (jsonl_) {
    Check(jsonl_->Row(JsonlRow{keywordUtf8, page, pageUrl, row.table, std::move(fields)}),
          jsonl_->file());
  }
}

void ExportSet::Snapshot(const std::filesystem::path& file, const std::tm& takenUtc) {
  if (jsonl_) Snapshot(DescribePicture(file, takenUtc));
}

void ExportSet::Snapshot(const Picture& picture) {
  if (jsonl_) Check(jsonl_->Snapshot(picture), jsonl_->file());
}

void ExportSet::SnapshotFailed(const std::string& why) {
  if (jsonl_) Check(jsonl_->SnapshotFailed(why), jsonl_->file());
}

void ExportSet::Flush() {
  if (jsonl_) Check(jsonl_->Flush(), jsonl_->file());
}

void ExportSet::Sync() {
  for (const std::filesystem::path* file :
       {csv_ ? &csv_->file() : nullptr, jsonl_ ? &jsonl_->file() : nullptr}) {
    // This works by path, so it cannot reach bytes still in a stream's buffer; Flush comes first
    // for JSON Lines rows.
    if (file) util::SyncFile(*file);
  }
}

void ExportSet::Check(bool written, const std::filesystem::path& file) {
  // Later failures are dropped, so the message names the file that failed first.
  if (!written && failure_.empty())
    failure_ = "rows could not be written to the export file " + file.string() +
               "; check its folder and free space";
}

}  // namespace exports
