#include "site/Encoding.h"

#include <stdexcept>

#include "util/CodePage.h"
#include "util/WebText.h"

namespace site {
namespace {

util::CodePageConverter Open(const char* to, const char* from) {
  util::CodePageConverter converter(to, from);
  if (!converter.valid()) {
    // glibc always has both; without them the site cannot serve a single page.
    throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
  }
  return converter;
}

// Length of the UTF-8 sequence that starts at bytes[0], or 1 when it is not a
// well-formed sequence, so that a lossy conversion skips exactly one character.
std::size_t Utf8SequenceLength(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (length > bytes.size() || !IsValidUtf8(bytes.substr(0, length))) return 1;
  return length;
}

std::size_t SkipOneByte(std::string_view) {
  return 1;
}

}  // namespace

std::string Utf8ToCp949(std::string_view utf8) {
  return Open("CP949", "UTF-8").Convert(utf8, "?", &Utf8SequenceLength);
}

std::optional<std::string> Cp949ToUtf8(std::string_view cp949) {
  return Open("UTF-8", "CP949").Convert(cp949);
}

bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;   // overlong
      if (b0 == 0xED) high = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;   // overlong
      if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    if (b1 < low || b1 > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

std::string DecodeFormText(std::string_view bytes) {
  const bool utf8 = IsValidUtf8(bytes);
  std::optional<std::string> cp949 = Cp949ToUtf8(bytes);
  if (utf8 && !cp949) return std::string(bytes);
  if (!utf8 && cp949) return *cp949;
  if (utf8 && cp949) {
    for (const char c : bytes) {
      // A lead byte of a two-byte sequence: a character U+0080..U+07FF.
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0xC2 && b <= 0xDF) return *cp949;
    }
    return std::string(bytes);
  }
  return Open("UTF-8", "CP949").Convert(bytes, "?", &SkipOneByte);
}

std::string PercentEncode(std::string_view bytes) {
  return util::PercentEncode(bytes);
}

std::string HtmlEscape(std::string_view text) {
  return util::EscapeHtml(text);
}

}  // namespace site
