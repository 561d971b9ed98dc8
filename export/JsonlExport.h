// The saved rows as JSON Lines: one object per row with its keyword, page,
// the page's address, table, cell texts, and the picture taken of its table
// (its file, when it was taken and its SHA-256), so that a row can be shown
// against its picture later; or, when the browser gave no picture, why.
//
// The picture of a table is taken after all of its rows, so the rows of the
// table in hand are held until its picture (or the next table) and then
// written together, flushed. A crash loses at most the rows of that table.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace exports {

struct JsonlRow {
  std::string keyword;  // UTF-8
  int page = 0;         // 1-based, counted within the keyword's run
  std::string pageUrl;  // the address of the page the row was read from
  int table = 0;        // 1-based among the page's tables
  std::vector<std::string> fields;
};

// The picture of a row's table.
struct Picture {
  std::filesystem::path file;
  std::string takenUtc;  // ISO 8601, "2009-04-04T00:30:05Z"
  std::string sha256;    // of the file's bytes, lower-case hex
};

// What a picture file is, for the export: its SHA-256 read from the file
// (empty when it cannot be read) and the time it was taken.
Picture DescribePicture(const std::filesystem::path& file, const std::tm& takenUtc);

// One line without its LF. No picture: the table had none; `captureError`
// says why when its capture failed.
std::string JsonlLine(const JsonlRow& row, const std::optional<Picture>& picture,
                      const std::string& captureError = {});

class JsonlExport {
 public:
  // A new file, replacing one of that name; null with `error` set when it
  // cannot be created.
  static std::unique_ptr<JsonlExport> Create(const std::filesystem::path& file, std::string& error);
  // The file a run before this one wrote, cut back to `length` bytes (what
  // the journal says was whole) and written on; created anew when missing.
  static std::unique_ptr<JsonlExport> Continue(const std::filesystem::path& file,
                                               std::int64_t length, std::string& error);
  JsonlExport(std::filesystem::path file, std::ofstream out, std::int64_t length);

  // Holds the row; rows of an earlier table are written first, without a
  // picture. False when writing failed.
  bool Row(JsonlRow row);
  // Writes the rows held, naming this picture. Without rows held it is not
  // the picture of any exported table and is ignored.
  bool Snapshot(const Picture& picture);
  // Writes the rows held without a picture, saying why their table's capture
  // failed.
  bool SnapshotFailed(const std::string& why);
  // Writes the rows held without a picture.
  bool Flush();
  const std::filesystem::path& file() const { return file_; }
  // Bytes in the file so far (rows held not counted).
  [[nodiscard]] std::int64_t length() const { return length_; }

 private:
  bool WriteHeld(const std::optional<Picture>& picture, const std::string& captureError = {});

  std::filesystem::path file_;
  std::ofstream out_;
  std::int64_t length_ = 0;
  std::vector<JsonlRow> held_;
};

}  // namespace exports
