#include "harvest/CellText.h"

#include <cstdint>

#include "util/Tutil.h"

namespace {

// Stripped one after the other, in this order: a tag's text can hide inside
// another tag's attributes, so the order can change what is left.
constexpr std::string_view kStrippedTags[] = {"FONT", "B", "DIV", "STRONG", "A", "IMG", "SPAN"};

// Markup that makes a cell a container rather than a field.
constexpr std::string_view kRefusingMarkup[] = {"<TABLE", "<TBODY", "<OBJECT", "<SELECT"};

constexpr std::string_view kNbsp = "&NBSP;";

bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One or more hexadecimal digits, value at most 0xFFFFFFFF.
bool IsHexNumber(std::string_view digits) {
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = HexDigitValue(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFu) return false;
  }
  return true;
}

// One or more decimal digits whose value, with the sign, fits 32 bits.
bool IsDecimalNumber(std::string_view digits, bool negative) {
  if (digits.empty()) return false;
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!IsDecimalDigit(c)) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return false;
  }
  return true;
}

}  // namespace

CellText CleanCellText(std::string_view html) {
  // One buffer goes through every step: each tag's stripping takes it over,
  // and a tag the cell does not hold costs one search.
  AnsiString u = text::AsciiUpper(html);
  for (std::string_view tag : kStrippedTags) u = RemoveTag(std::move(u), tag);

  const AnsiString trimmedText = text::Trim(u);
  const std::string_view trimmed = trimmedText;
  if (trimmed.empty() || trimmed.front() == '<') return {};
  for (std::string_view markup : kRefusingMarkup) {
    if (trimmed.find(markup) != std::string_view::npos) return {};
  }

  CellText cell{true, {}};
  cell.text.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c == '&' && trimmed.substr(i, kNbsp.size()) == kNbsp) {
      cell.text.push_back(' ');
      i += kNbsp.size() - 1;
    } else if (c != ',') {
      cell.text.push_back(c);
    }
  }
  return cell;
}

bool IsIntegerText(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (text.starts_with(prefix)) return IsHexNumber(text.substr(prefix.size()));
  }
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  return IsDecimalNumber(text, negative);
}
