/*
 * Turns saved rows into JSON text, one object per line, holding them in memory until it is known
 * which picture belongs to their table. Rows enter through Row and leave through WriteHeld, which
 * the picture, the failed capture, the plain flush and a change of table all reach. The byte count
 * kept beside the stream starts at zero or at the continued length and grows with each successful
 * write.
 */
#include "export/JsonlExport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "export/ExportFile.h"
#include "util/Sha256.h"
#include "util/UtcClock.h"

namespace exports {

Picture DescribePicture(const std::filesystem::path& file, const std::tm& takenUtc) {
  return Picture{file, util::IsoUtc(takenUtc), util::Sha256HexOfFile(file)};
}

std::string JsonlLine(const JsonlRow& row, const std::optional<Picture>& picture,
                      const std::string& captureError) {
  // Every line carries the same nine keys; those about the picture start as null and are filled in
  // below only when there is something to say.
  nlohmann::json line = {
      {"keyword", row.keyword},    {"page", row.page},           {"page_url", row.pageUrl},
      {"table", row.table},        {"fields", row.fields},       {"snapshot", nullptr},
      {"snapshot_taken", nullptr}, {"snapshot_sha256", nullptr}, {"snapshot_error", nullptr}};
  if (!captureError.empty()) line["snapshot_error"] = captureError;
  if (picture) {
    line["snapshot"] = picture->file.string();
    line["snapshot_taken"] = picture->takenUtc;
    if (!picture->sha256.empty()) line["snapshot_sha256"] = picture->sha256;
  }
  // Cell text that is not valid UTF-8 (a byte the code page could not map)
  // must not cost the whole line.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::unique_ptr<JsonlExport> JsonlExport::Create(const std::filesystem::path& file,
                                                 std::string& error) {
  std::optional<std::ofstream> out = CreateExportFile(file, error);
  if (!out) return nullptr;
  return std::make_unique<JsonlExport>(file, std::move(*out), 0);
}

std::unique_ptr<JsonlExport> JsonlExport::Continue(const std::filesystem::path& file,
                                                   std::int64_t length, std::string& error) {
  std::optional<std::ofstream> out = ContinueExportFile(file, length, 0, error);
  // No stream and no error text leads to a fresh file; an error text is passed on with null.
  if (!out) return error.empty() ? Create(file, error) : nullptr;
  return std::make_unique<JsonlExport>(file, std::move(*out), length);
}

JsonlExport::JsonlExport(std::filesystem::path file, std::ofstream out, std::int64_t length)
    : file_(std::move(file)), out_(std::move(out)), length_(length) {}

bool JsonlExport::Row(JsonlRow row) {
  bool ok = true;
  // Comparing with the last held row is enough, since held rows share keyword, page and table.
  // With rows of table 2 held, one of table 3 writes those first; it is then held even if that
  // write failed.
  if (!held_.empty() && (held_.back().keyword != row.keyword || held_.back().page != row.page ||
                         held_.back().table != row.table)) {
    ok = Flush();
  }
  held_.push_back(std::move(row));
  return ok;
}

bool JsonlExport::Snapshot(const Picture& picture) {
  if (held_.empty()) return true;
  return WriteHeld(picture);
}

bool JsonlExport::SnapshotFailed(const std::string& why) {
  return WriteHeld(std::nullopt, why);
}

bool JsonlExport::Flush() {
  return WriteHeld(std::nullopt);
}

bool JsonlExport::WriteHeld(const std::optional<Picture>& picture,
                            const std::string& captureError) {
  if (held_.empty()) return true;
  std::string lines;
  for (const JsonlRow& row : held_) lines += JsonlLine(row, picture, captureError) + "\n";
  held_.clear();
  // Flushing here brings a buffered write error out before the stream is tested, so length_ grows
  // only by bytes the stream accepted.
  out_ << lines << std::flush;
  if (!out_) return false;
  length_ += static_cast<std::int64_t>(lines.size());
  return true;
}

}  // namespace exports
