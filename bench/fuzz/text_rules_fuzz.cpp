// libFuzzer target for the cell text rules: CleanCellText, RemoveTag,
// GetField and IsIntegerText. Each is checked against a plain reference
// written from the rules themselves, the slow obvious way, and against the
// properties the harvest relies on. Built and run by scripts/fuzz.sh; the
// input layout is in TextRulesInput.h.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "bench/fuzz/TextRulesInput.h"
#include "harvest/CellText.h"
#include "tests/fakes/ReferenceCleanCellText.h"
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

using fakes::ReferenceCleanCellText;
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
    for (auto [encoding, cell] :
         {std::pair{text::Encoding::Utf8, &utf8}, std::pair{text::Encoding::Cp949, &cp949}}) {
      text::SetEncoding(encoding);
      const CellText expected = ReferenceCleanCellText(html);
      Check(cell->accepted == expected.accepted && cell->text == expected.text,
            "CleanCellText differs from the rule", html,
            (cell->accepted ? "accepted: " : "refused: ") + cell->text);
    }
  }
  if (utf8.accepted) CheckGetField(utf8.text + ",", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input =
      fuzz::ReadTextRulesInput(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!input) return 0;
  const std::string_view text = input->text;

  for (std::string_view t :
       {std::string_view("FONT"), std::string_view("B"), std::string_view("A"), input->tag})
    CheckRemoveTag(text, t);
  CheckGetField(text, input->field);
  Check(IsIntegerText(text) == ReferenceIsInteger(text), "IsIntegerText differs from the rule",
        text);
  CheckCleanCellText(text);
  return 0;
}
