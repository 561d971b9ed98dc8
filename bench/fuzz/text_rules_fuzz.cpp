// libFuzzer target for the cell text rules: CleanCellText, RemoveTag,
// GetField and IsIntegerText. Each is checked against a plain reference
// written from the rules themselves, the slow obvious way, and against the
// properties the harvest relies on. Built and run by scripts/fuzz.sh.
//
// Input layout, chosen so that seed files stay readable:
//   byte 0        field number for GetField: byte - '0' (so '0'..'9' give 0..9)
//   byte 1        length of the tag for RemoveTag: (byte - '0') & 15
//   next bytes    that tag
//   the rest      the text, e.g. a cell's markup or a row text
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "harvest/CellText.h"
#include "tests/fakes/ReferenceRemoveTag.h"
#include "util/Tutil.h"

namespace {

// Past this size the quadratic references would slow the search down more
// than the extra length is worth.
constexpr std::size_t kMaxReferenceSize = 8192;

[[noreturn]] void Fail(const char* what, std::string_view text, std::string_view extra) {
  std::fprintf(stderr, "text rule invariant broken: %s\n  text (%zu bytes): %.*s\n  %.*s\n", what,
               text.size(), static_cast<int>(text.size()), text.data(),
               static_cast<int>(extra.size()), extra.data());
  std::abort();
}

void Check(bool holds, const char* what, std::string_view text, std::string_view extra = {}) {
  if (!holds) Fail(what, text, extra);
}

// --- references, straight from the rules ---

using fakes::ReferenceRemoveTag;

std::string ReferenceGetField(std::string_view text, int n) {
  // Every piece that a separator ends is a field; the rest is not.
  int completed = 0;
  std::string piece;
  std::string last;
  for (char c : text) {
    if (c != ',' && c != '<') {
      piece += c;
      continue;
    }
    if (completed == n) return piece;
    last = piece;
    piece.clear();
    ++completed;
  }
  return last;
}

bool AllOf(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
std::string_view WithoutLeadingZeros(std::string_view s) {
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  return s;
}

bool ReferenceIsInteger(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  // Decimal: an optional sign, digits, within 32 bits with that sign.
  std::string_view d = s;
  bool negative = false;
  if (!d.empty() && (d.front() == '-' || d.front() == '+')) {
    negative = d.front() == '-';
    d.remove_prefix(1);
  }
  if (!d.empty() && AllOf(d, IsDigit)) {
    d = WithoutLeadingZeros(d);
    if (d.size() < 10) return true;
    if (d.size() == 10) return d <= (negative ? "2147483648" : "2147483647");
    return false;
  }
  // Hexadecimal: a prefix, then up to eight significant digits.
  for (std::string_view prefix : {"$", "X", "x", "0X", "0x"}) {
    if (!s.starts_with(prefix)) continue;
    std::string_view h = s.substr(prefix.size());
    if (!h.empty() && AllOf(h, IsHexDigit) && WithoutLeadingZeros(h).size() <= 8) return true;
  }
  return false;
}

CellText ReferenceCleanCellText(std::string_view html) {
  std::string u(html);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view tag : {"FONT", "B", "DIV", "STRONG", "A", "IMG", "SPAN"})
    u = ReferenceRemoveTag(u, tag);
  std::size_t b = 0, e = u.size();
  while (b < e && static_cast<unsigned char>(u[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(u[e - 1]) <= 0x20) --e;
  const std::string trimmed = u.substr(b, e - b);
  if (trimmed.empty() || trimmed.front() == '<') return {};
  for (std::string_view markup : {"<TABLE", "<TBODY", "<OBJECT", "<SELECT"})
    if (u.find(markup) != std::string::npos) return {};
  std::string spaced;
  for (std::size_t i = 0; i < trimmed.size();) {
    if (trimmed.compare(i, 6, "&NBSP;") == 0) {
      spaced += ' ';
      i += 6;
    } else {
      spaced += trimmed[i++];
    }
  }
  CellText cell{true, {}};
  for (char c : spaced)
    if (c != ',') cell.text += c;
  return cell;
}

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// --- the checks ---

void CheckRemoveTag(std::string_view text, std::string_view tag) {
  const AnsiString out = RemoveTag(text, tag);
  Check(out.size() <= text.size(), "RemoveTag made the text longer", text, tag);
  if (text.find("<" + std::string(tag)) == std::string_view::npos)
    Check(out == text, "RemoveTag changed a text without the tag", text, tag);
  if (text.size() <= kMaxReferenceSize)
    Check(out == ReferenceRemoveTag(std::string(text), tag), "RemoveTag differs from the rule",
          text, std::string(tag) + " gave: " + out);
}

void CheckGetField(std::string_view text, int n) {
  const AnsiString field = GetField(text, n);
  Check(field.find_first_of(",<") == AnsiString::npos, "GetField kept a separator", text, field);
  Check(text.find(field) != std::string_view::npos, "GetField made up text", text, field);
  Check(field == ReferenceGetField(text, n), "GetField differs from the rule", text,
        "n = " + std::to_string(n) + " gave: " + field);
  Check(IsIntegerText(field) == ReferenceIsInteger(field), "IsIntegerText differs on a field",
        field);
}

void CheckCleanCellText(std::string_view html) {
  text::SetEncoding(text::Encoding::Utf8);
  const CellText utf8 = CleanCellText(html);
  text::SetEncoding(text::Encoding::Cp949);
  const CellText cp949 = CleanCellText(html);
  for (const CellText* cell : {&utf8, &cp949}) {
    Check(cell->accepted || cell->text.empty(), "a refused cell has text", html, cell->text);
    Check(cell->text.find(',') == AnsiString::npos, "an accepted cell kept a comma", html,
          cell->text);
    Check(cell->text.size() <= html.size(), "a cell's text grew", html, cell->text);
  }
  // Without double-byte characters the code page makes no difference.
  if (IsAscii(html))
    Check(utf8.accepted == cp949.accepted && utf8.text == cp949.text,
          "the code page changed an ASCII cell", html, cp949.text);
  if (html.size() <= kMaxReferenceSize) {
    const CellText expected = ReferenceCleanCellText(html);
    Check(utf8.accepted == expected.accepted && utf8.text == expected.text,
          "CleanCellText differs from the rule", html,
          (utf8.accepted ? "accepted: " : "refused: ") + utf8.text);
  }
  if (utf8.accepted) CheckGetField(utf8.text + ",", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const int n = static_cast<std::int8_t>(static_cast<std::uint8_t>(input[0] - '0'));
  const std::size_t tagLength = std::min<std::size_t>((input[1] - '0') & 15, size - 2);
  const std::string_view tag = input.substr(2, tagLength);
  const std::string_view text = input.substr(2 + tagLength);

  for (std::string_view t :
       {std::string_view("FONT"), std::string_view("B"), std::string_view("A"), tag})
    CheckRemoveTag(text, t);
  CheckGetField(text, n);
  Check(IsIntegerText(text) == ReferenceIsInteger(text), "IsIntegerText differs from the rule",
        text);
  CheckCleanCellText(text);
  return 0;
}
