/*
 * Converts text between UTF-8 and the process-wide code page, and does the byte-level work around
 * it: trimming, letter case, line ends. The conversions and the case mapping read gEncoding on
 * each call, so text made before a SetEncoding is read differently after it. Plain ASCII skips the
 * converters, because its bytes are the same in both encodings.
 */
#include "util/Text.h"

#include "util/CodePage.h"

namespace text {
namespace {

Encoding gEncoding = Encoding::Cp949;

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Length of the UTF-8 sequence that starts `s`, 1 when it is malformed.
size_t Utf8SequenceLength(std::string_view s) {
  // Reads the first byte unchecked, so `s` must not be empty.
  unsigned char c = static_cast<unsigned char>(s[0]);
  // The top bits of the lead byte give the length: 0xED begins with 1110, so 3. A stray trail byte
  // such as 0x80 fits no pattern and counts as 1.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (n > s.size()) return 1;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  return n;
}

// CP949 lead bytes are 0x81..0xFE; a lead byte and its trail form one character.
bool IsCp949Lead(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}

template <class Map>
AnsiString MapAsciiLetters(std::string_view s, Map map) {
  AnsiString out(s);
  // UTF-8 needs no such skipping, as every byte of its multi-byte characters is 0x80 or above and
  // so never looks like a letter.
  const bool doubleByte = gEncoding == Encoding::Cp949;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    // A lead byte at the very end has no trail to skip; it goes through `map`, which changes ASCII
    // letters only.
    if (doubleByte && IsCp949Lead(c) && i + 1 < out.size()) {
      ++i;  // the trail byte may look like a letter; it is not one
      continue;
    }
    out[i] = static_cast<char>(map(c));
  }
  return out;
}

}  // namespace

void SetEncoding(Encoding encoding) {
  gEncoding = encoding;
}
Encoding CurrentEncoding() {
  return gEncoding;
}

// `out` is written only on a match, so the caller's value survives a false.
bool ParseEncoding(std::string_view name, Encoding& out) {
  std::string n = AsciiLower(name);
  if (n == "cp949" || n == "euc-kr" || n == "euckr") {
    out = Encoding::Cp949;
    return true;
  }
  if (n == "utf-8" || n == "utf8") {
    out = Encoding::Utf8;
    return true;
  }
  return false;
}

const char* EncodingName(Encoding encoding) {
  return encoding == Encoding::Utf8 ? "utf-8" : "cp949";
}

bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceLength(s.substr(i));
    // A length of 1 means either ASCII or a malformed sequence; the byte's value tells them apart.
    if (n == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    i += n;
  }
  return true;
}

AnsiString ToAnsi(std::string_view utf8) {
  if (IsAscii(utf8)) return AnsiString(utf8);
  if (gEncoding == Encoding::Utf8) {
    // Still replace malformed sequences, so that every output is valid text.
    static thread_local util::CodePageConverter check("UTF-8", "UTF-8");
    return check.Convert(utf8, "?", Utf8SequenceLength);
  }
  // One converter per direction, opened once: opening one costs far more than
  // converting a cell.
  static thread_local util::CodePageConverter toCp949("CP949", "UTF-8");
  return toCp949.Convert(utf8, "?", Utf8SequenceLength);
}

std::string FromAnsi(std::string_view ansi) {
  if (IsAscii(ansi)) return std::string(ansi);
  if (gEncoding == Encoding::Utf8) {
    static thread_local util::CodePageConverter check("UTF-8", "UTF-8");
    return check.Convert(ansi, "\xEF\xBF\xBD", Utf8SequenceLength);
  }
  static thread_local util::CodePageConverter fromCp949("UTF-8", "CP949");
  // A lead byte with any byte after it measures 2, whether or not the pair is a valid character; a
  // lead byte that ends the text measures 1.
  return fromCp949.Convert(ansi, "\xEF\xBF\xBD", [](std::string_view rest) -> size_t {
    return IsCp949Lead(static_cast<unsigned char>(rest[0])) && rest.size() >= 2 ? 2 : 1;
  });
}

// Going by bytes cannot split a character: trail bytes in CP949 start at 0x41 and in UTF-8 at
// 0x80, well above 0x20.
AnsiString Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return AnsiString(s.substr(b, e - b));
}

bool IsBlank(std::string_view s) {
  for (unsigned char c : s)
    if (c > 0x20) return false;
  return true;
}

AnsiString AsciiLower(std::string_view s) {
  return MapAsciiLetters(s, [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
}

std::string LowerAsciiBytes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Lowering keeps the length, so unequal sizes settle the answer before either copy is made.
  return a.size() == b.size() && LowerAsciiBytes(a) == LowerAsciiBytes(b);
}

AnsiString AsciiUpper(std::string_view s) {
  return MapAsciiLetters(s, [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
}

AnsiString LowerTagName(std::string_view s) {
  return AsciiLower(s);
}

std::string LfToCrLf(std::string_view s) {
  std::string out;
  // Leaves room for eight added CRs; with more line ends the string simply grows.
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string ToDecimal(long long value) {
  return std::to_string(value);
}

}  // namespace text
