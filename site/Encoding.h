// The site speaks EUC-KR (code page 949) on the wire and UTF-8 inside. These
// helpers convert at that boundary and read the form data that browsers send.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace site {

// UTF-8 to code page 949. A character the code page cannot hold, and every
// byte of malformed UTF-8, becomes "?", so a page can always be served.
std::string Utf8ToCp949(std::string_view utf8);

// Code page 949 to UTF-8; nothing when the bytes are not valid CP949.
std::optional<std::string> Cp949ToUtf8(std::string_view cp949);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// Reads a percent-decoded form value as UTF-8 text.
//
// A browser encodes form data in the charset of the page that holds the form,
// so values from our own forms arrive in CP949; people and scripts typing an
// address send UTF-8. The two overlap: UTF-8 Hangul is very often valid CP949
// (three-byte characters read as two-byte pairs), and a few CP949 syllables
// (lead byte C2..C8 with a trail byte A1..BF, such as "치" C4 A1) are valid
// two-byte UTF-8. So:
//   - valid in only one of the two: that one;
//   - valid in both: UTF-8 unless it holds a character from U+0080 to U+07FF,
//     which is what a CP949 syllable looks like when read as UTF-8 (so UTF-8
//     text with accented Latin letters is read as CP949 — a price paid for
//     getting every Korean keyword of our own forms right);
//   - valid in neither: CP949 with every undecodable byte as "?".
std::string DecodeFormText(std::string_view bytes);

// Percent-encodes every byte except A-Z a-z 0-9 - _ . ~, so the result is safe
// inside a URL, a script string and an HTML attribute alike.
std::string PercentEncode(std::string_view bytes);

// Escapes & < > " ' for HTML text and attribute values.
std::string HtmlEscape(std::string_view text);

}  // namespace site
