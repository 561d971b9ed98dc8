// The saved rows as JSON Lines: one object per row with its keyword, page,
// table, cell texts and the snapshot taken of its table.
//
// The snapshot of a table is taken after all of its rows, so the rows of the
// table in hand are held until its snapshot (or the next table) and then
// written together, flushed. A crash loses at most the rows of that table.
#pragma once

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
  int table = 0;        // 1-based among the page's tables
  std::vector<std::string> fields;
};

// One line without its LF. `snapshot` empty: the table had no snapshot.
std::string JsonlLine(const JsonlRow& row, const std::filesystem::path& snapshot);

class JsonlExport {
 public:
  // Null with `error` set when the file cannot be created.
  static std::unique_ptr<JsonlExport> Create(const std::filesystem::path& file, std::string& error);
  JsonlExport(std::filesystem::path file, std::ofstream out);

  // Holds the row; rows of an earlier table are written first, without a
  // snapshot. False when writing failed.
  bool Row(JsonlRow row);
  // Writes the rows held, naming this snapshot. Without rows held it is not
  // the snapshot of any exported table and is ignored.
  bool Snapshot(const std::filesystem::path& file);
  // Writes the rows held without a snapshot.
  bool Flush();
  const std::filesystem::path& file() const { return file_; }

 private:
  bool WriteHeld(const std::filesystem::path& snapshot);

  std::filesystem::path file_;
  std::ofstream out_;
  std::vector<JsonlRow> held_;
};

}  // namespace exports
