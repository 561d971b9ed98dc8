/*
 * Builds markup in which outside text appears only escaped. Text repairs a string character by
 * character and then escapes it, and Isolated wraps that result in an element of its own. Fill
 * copies a template and puts finished markup in place of its placeholders, while CutAt splits a
 * template so that a caller can write its halves at different times.
 */
#include "report/Html.h"

#include <stdexcept>

#include "util/WebText.h"

namespace report {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kPopIsolate = "\xE2\x81\xA9";   // U+2069

// U+2066 (left-to-right), U+2067 (right-to-left) and U+2068 (first strong
// isolate), which U+2069 closes.
bool IsIsolateOpening(std::string_view character) {
  return character == "\xE2\x81\xA6" || character == "\xE2\x81\xA7" || character == "\xE2\x81\xA8";
}

// The length of the well-formed UTF-8 character at `at`; 0 when there is none.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned min = 0;
  unsigned value = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong two-byte forms, so they are refused here, as are
  // continuation bytes standing alone.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 2, then 130, then 8364, which is
    // U+20AC.
    value = value << 6 | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not characters.
  if (value < min || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  return length;
}

}  // namespace

Html Html::Text(std::string_view text) {
  // Whatever the bytes, the page stays well-formed UTF-8 without controls.
  std::string repaired;
  repaired.reserve(text.size());
  int isolates = 0;  // opened by the text and not yet closed
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = CharacterLength(text, at);
    const auto c = static_cast<unsigned char>(text[at]);
    const bool control =
        length == 1 && (c < 0x20 || c == 0x7F) && c != '\t' && c != '\n' && c != '\r';
    const std::string_view character = text.substr(at, length);
    const bool strayPop = character == kPopIsolate && isolates == 0;
    if (length == 0 || control || strayPop) {
      repaired += kReplacement;
      // A bad byte is skipped alone, so reading resumes at the next byte: a character cut off
      // after two of its three bytes becomes two U+FFFD. A stray pop is well formed and is skipped
      // whole.
      at += strayPop ? length : 1;
      continue;
    }
    if (character == kPopIsolate) --isolates;
    if (IsIsolateOpening(character)) ++isolates;
    repaired.append(character);
    at += length;
  }
  // Escaping comes last, on text already repaired, so the entities it adds are not examined again.
  return Html(util::EscapeHtml(repaired));
}

Html Html::Isolated(std::string_view text) {
  return Html("<bdi>" + Text(text).markup_ + "</bdi>");
}

Html Fill(std::string_view page, std::initializer_list<std::pair<std::string_view, Html>> values) {
  std::string out;
  out.reserve(page.size());
  std::size_t at = 0;
  for (std::size_t open = page.find("{{"); open != std::string_view::npos;
       open = page.find("{{", at)) {
    const std::size_t close = page.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = page.substr(open + 2, close - open - 2);
    const Html* value = nullptr;
    // The search goes on after a match so that a second value for the name is noticed. Values
    // whose name is not in this page are ignored, which lets one list serve several pieces of a
    // template.
    for (const auto& [key, html] : values) {
      if (key != name) continue;
      if (value) throw std::logic_error("two values for {{" + std::string(name) + "}}");
      value = &html;
    }
    if (!value) throw std::logic_error("no value for {{" + std::string(name) + "}} in a template");
    out.append(page, at, open - at);
    out += value->markup();
    // The search resumes in the template after the placeholder, so a "{{" inside a value just
    // copied is not seen.
    at = close + 2;
  }
  out.append(page, at, std::string_view::npos);
  return Html(std::move(out));
}

std::pair<std::string_view, std::string_view> CutAt(std::string_view page, std::string_view name) {
  const std::string placeholder = "{{" + std::string(name) + "}}";
  const std::size_t at = page.find(placeholder);
  if (at == std::string_view::npos) throw std::logic_error("no " + placeholder + " in a template");
  // Both halves are views into `page`, which must outlive them.
  return {page.substr(0, at), page.substr(at + placeholder.size())};
}

}  // namespace report
