// The saved rows as CSV (RFC 4180) in UTF-8 with a byte-order mark, one
// record per row and one field per accepted cell, for spreadsheets.
#pragma once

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

// A CSV file written as rows come: replaced at the start, flushed after every
// record so that a crash keeps every row written before it.
class CsvExport {
 public:
  // Null with `error` set when the file cannot be created.
  static std::unique_ptr<CsvExport> Create(const std::filesystem::path& file, std::string& error);
  CsvExport(std::filesystem::path file, std::ofstream out);

  // False when the record could not be written (the disk is full, ...).
  bool Write(const std::vector<std::string>& fields);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::ofstream out_;
};

}  // namespace exports
