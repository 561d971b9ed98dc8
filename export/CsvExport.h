// The saved rows as CSV (RFC 4180) in UTF-8 with a byte-order mark, one
// record per row and one field per accepted cell, for spreadsheets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/Text.h"

namespace exports {

// The cell texts of a row line: the pieces that each end in ",", converted
// from the code page to UTF-8. The harvest removes commas inside cells, so a
// comma always ends a cell; text after the last comma is not a cell.
std::vector<std::string> SplitCells(const text::AnsiString& sCell);

// One field, quoted when it holds a comma, a quote, CR or LF. A cell that a
// spreadsheet would take for a formula (its first character "=", "+", "-",
// "@", a tab or CR) gets a leading "'" first, so that opening the file runs
// nothing: "=a,b" becomes "\"'=a,b\"". A whole cell that is a plain number
// stays as it is: an optional sign, digits with an optional fraction, an
// optional exponent ("-12", "+3.5", "-1e-3"; not ".5", "5." nor "1,234").
std::string CsvField(std::string_view value);

// One record with its CR LF.
std::string CsvRecord(const std::vector<std::string>& fields);

// The header row: the keyword, the page and the row's fields, numbered.
std::string CsvHeader(std::size_t fields);

// A CSV file written as rows come, each record flushed so that a crash keeps
// every row written before it. Every record starts with the keyword and the
// page number; the header row goes in before the first record, numbering as
// many field columns as that record has.
class CsvExport {
 public:
  // A new file, replacing one of that name; null with `error` set when it
  // cannot be created.
  static std::unique_ptr<CsvExport> Create(const std::filesystem::path& file, std::string& error);
  // The file a run before this one wrote, cut back to `length` bytes (what
  // the journal says was whole) and written on; created anew when missing.
  static std::unique_ptr<CsvExport> Continue(const std::filesystem::path& file, std::int64_t length,
                                             std::string& error);

  // False when the record could not be written (the disk is full, ...).
  bool Write(const std::string& keyword, int page, const std::vector<std::string>& fields);
  const std::filesystem::path& file() const { return file_; }
  // Bytes in the file so far.
  [[nodiscard]] std::int64_t length() const { return length_; }

  CsvExport(std::filesystem::path file, std::ofstream out, std::int64_t length);

 private:
  bool Put(const std::string& bytes);

  std::filesystem::path file_;
  std::ofstream out_;
  std::int64_t length_ = 0;
};

}  // namespace exports
