#include "export/CsvExport.h"

#include <cerrno>
#include <cstring>

#include "export/ExportFile.h"

namespace exports {

std::vector<std::string> SplitCells(const text::AnsiString& sCell) {
  std::vector<std::string> cells;
  size_t begin = 0;
  for (size_t comma = sCell.find(','); comma != std::string::npos; comma = sCell.find(',', begin)) {
    cells.push_back(text::FromAnsi(std::string_view(sCell).substr(begin, comma - begin)));
    begin = comma + 1;
  }
  return cells;
}

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Moves `at` past a run of digits; false when there is none.
bool SkipDigits(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at > start;
}

// The characters that make a spreadsheet read a cell as a formula. Tab and
// CR are among them because some spreadsheets drop them and read what
// follows.
bool StartsLikeAFormula(std::string_view value) {
  return !value.empty() &&
         std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos;
}

// A whole cell that a spreadsheet reads as a number, not a formula. Thousands
// separators are no part of one.
bool IsPlainNumber(std::string_view value) {
  std::size_t at = 0;
  if (at < value.size() && (value[at] == '+' || value[at] == '-')) ++at;
  if (!SkipDigits(value, at)) return false;
  if (at < value.size() && value[at] == '.') {
    ++at;
    if (!SkipDigits(value, at)) return false;
  }
  if (at < value.size() && (value[at] == 'e' || value[at] == 'E')) {
    ++at;
    if (at < value.size() && (value[at] == '+' || value[at] == '-')) ++at;
    if (!SkipDigits(value, at)) return false;
  }
  return at == value.size();
}

}  // namespace

std::string CsvField(std::string_view cell) {
  std::string value;
  if (StartsLikeAFormula(cell) && !IsPlainNumber(cell)) value = "'";
  value += cell;
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string CsvRecord(const std::vector<std::string>& fields) {
  std::string record;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) record += ',';
    record += CsvField(fields[i]);
  }
  return record + "\r\n";
}

namespace {

// Spreadsheets read a CSV without the mark in the local code page.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string CsvHeader(std::size_t fields) {
  std::vector<std::string> names = {"keyword", "page"};
  for (std::size_t i = 1; i <= fields; ++i) names.push_back("field" + std::to_string(i));
  return CsvRecord(names);
}

std::unique_ptr<CsvExport> CsvExport::Create(const std::filesystem::path& file,
                                             std::string& error) {
  std::optional<std::ofstream> out = CreateExportFile(file, error);
  if (out) *out << kByteOrderMark << std::flush;
  if (!out || !*out) {
    if (error.empty()) {
      error = "the export file " + file.string() + " cannot be written: " + std::strerror(errno);
    }
    return nullptr;
  }
  return std::make_unique<CsvExport>(file, std::move(*out),
                                     static_cast<std::int64_t>(kByteOrderMark.size()));
}

std::unique_ptr<CsvExport> CsvExport::Continue(const std::filesystem::path& file,
                                               std::int64_t length, std::string& error) {
  // A file without its byte-order mark is not one of ours to go on with.
  std::optional<std::ofstream> out =
      ContinueExportFile(file, length, static_cast<std::int64_t>(kByteOrderMark.size()), error);
  if (!out) return error.empty() ? Create(file, error) : nullptr;
  return std::make_unique<CsvExport>(file, std::move(*out), length);
}

CsvExport::CsvExport(std::filesystem::path file, std::ofstream out, std::int64_t length)
    : file_(std::move(file)), out_(std::move(out)), length_(length) {}

bool CsvExport::Write(const std::string& keyword, int page,
                      const std::vector<std::string>& fields) {
  std::string bytes;
  if (length_ == static_cast<std::int64_t>(kByteOrderMark.size())) bytes = CsvHeader(fields.size());
  std::vector<std::string> record = {keyword, std::to_string(page)};
  record.insert(record.end(), fields.begin(), fields.end());
  bytes += CsvRecord(record);
  return Put(bytes);
}

bool CsvExport::Put(const std::string& bytes) {
  out_ << bytes << std::flush;
  if (!out_) return false;
  length_ += static_cast<std::int64_t>(bytes.size());
  return true;
}

}  // namespace exports
