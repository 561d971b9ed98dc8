/*
 * Finds a heading for each column of a table from the values in it. Add takes one row at a time
 * and strikes from each column the kinds its value does not fit. Headings then names a column
 * after the kind left, or "text" when none is, and numbers repeated names.
 */
#include "report/Columns.h"

#include <cctype>
#include <map>

namespace report {
namespace {

// Bits of a mask in the order of kNames: bit n stands for kNames[n].
enum Kind : unsigned { kNumber = 1, kDate = 2, kSize = 4, kAll = 7 };

constexpr const char* kNames[] = {"number", "date", "size"};

bool Digit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Digits from `at`, at least `least` and at most `most`; where they end.
std::size_t Digits(std::string_view text, std::size_t at, std::size_t least, std::size_t most) {
  std::size_t end = at;
  while (end < text.size() && end - at < most && Digit(text[end])) ++end;
  // Digits beyond `most` are left unread, so callers must check what follows the end returned.
  return end - at >= least ? end : std::string_view::npos;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool IsNumber(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && Digits(text, 0, 1, text.size()) == text.size();
}

// 2009-04-04, 2009.04.04 or 2009/04/04, perhaps with a time (12:30, 12:30:05).
bool IsDate(std::string_view text) {
  std::size_t at = Digits(text, 0, 4, 4);
  for (int part = 0; part < 2; ++part) {
    if (at == std::string_view::npos || at >= text.size()) return false;
    if (text[at] != '-' && text[at] != '.' && text[at] != '/') return false;
    at = Digits(text, at + 1, 1, 2);
  }
  if (at == text.size()) return true;
  if (at == std::string_view::npos || text[at] != ' ') return false;
  at = Digits(text, at + 1, 1, 2);
  // "12:30" is used up in one turn and "12:30:05" in two; anything left over fails the final test.
  for (int part = 0; part < 2 && at != std::string_view::npos && at < text.size(); ++part) {
    if (text[at] != ':') return false;
    at = Digits(text, at + 1, 2, 2);
  }
  return at == text.size();
}

// 12 MB, 1.5 KB, 700 BYTES: a number and a unit of bytes.
bool IsSize(std::string_view text) {
  std::size_t at = Digits(text, 0, 1, text.size());
  if (at == std::string_view::npos) return false;
  // A point needs a digit after it: "1. KB" is no size.
  if (at < text.size() && text[at] == '.') at = Digits(text, at + 1, 1, text.size());
  if (at == std::string_view::npos) return false;
  if (at < text.size() && text[at] == ' ') ++at;
  std::string unit;
  for (; at < text.size(); ++at)
    unit += static_cast<char>(std::toupper(static_cast<unsigned char>(text[at])));
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "K", "M", "G", "BYTES"};
  for (const char* known : kUnits)
    if (unit == known) return true;
  // A bare number ends here with an empty unit, so it is never a size too.
  return false;
}

}  // namespace

void Columns::Add(const std::vector<std::string>& cells) {
  if (cells.size() > kinds_.size()) {
    // A longer row opens new columns with every kind still possible.
    kinds_.resize(cells.size(), kAll);
    seen_.resize(cells.size(), false);
  }
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string_view value = Trimmed(cells[i]);
    // A blank cell rules out no kind and does not mark the column as seen.
    if (value.empty()) continue;
    seen_[i] = true;
    unsigned kinds = 0;
    if (IsNumber(value)) kinds |= kNumber;
    if (IsDate(value)) kinds |= kDate;
    if (IsSize(value)) kinds |= kSize;
    // A kind once lost never returns: "12" and then "3 KB" leave 1 & 4 = 0, headed "text".
    kinds_[i] &= kinds;
  }
}

std::vector<std::string> Columns::Headings() const {
  std::vector<std::string> headings;
  std::map<std::string, int> times;
  for (std::size_t i = 0; i < kinds_.size(); ++i) {
    if (!seen_[i]) {
      headings.emplace_back();
      continue;
    }
    std::string name = "text";
    for (unsigned bit = 0; bit < 3; ++bit) {
      if (kinds_[i] & (1u << bit)) {
        name = kNames[bit];
        break;
      }
    }
    // Two number columns become "number" and "number 2".
    const int nth = ++times[name];
    headings.push_back(nth == 1 ? name : name + " " + std::to_string(nth));
  }
  return headings;
}

}  // namespace report
