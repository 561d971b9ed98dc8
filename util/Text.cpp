#include "util/Text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace text {
namespace {

Encoding gEncoding = Encoding::Cp949;

// One conversion descriptor per direction, opened once: iconv_open is far
// costlier than a conversion of one cell.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts `in`; on an invalid or unconvertible sequence it appends
  // `replacement` and skips `skip(rest)` bytes of input.
  template <class Skip>
  std::string Run(std::string_view in, std::string_view replacement, Skip skip) {
    std::string out;
    out.reserve(in.size() + in.size() / 2 + 8);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buffer[4096];
    while (srcLeft > 0) {
      char* dst = buffer;
      size_t dstLeft = sizeof buffer;
      size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      out.append(buffer, dst - buffer);
      if (rc != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (a sequence cut off at the end): replace and go on.
      size_t n = skip(std::string_view(src, srcLeft));
      if (n == 0 || n > srcLeft) n = 1;
      src += n;
      srcLeft -= n;
      out.append(replacement);
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Length of the UTF-8 sequence that starts `s`, 1 when it is malformed.
size_t Utf8SequenceLength(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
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
  const bool doubleByte = gEncoding == Encoding::Cp949;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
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

AnsiString ToAnsi(std::string_view utf8) {
  if (IsAscii(utf8)) return AnsiString(utf8);
  if (gEncoding == Encoding::Utf8) {
    // Still replace malformed sequences, so that every output is valid text.
    static thread_local Converter check("UTF-8", "UTF-8");
    return check.Run(utf8, "?", Utf8SequenceLength);
  }
  static thread_local Converter toCp949("CP949", "UTF-8");
  return toCp949.Run(utf8, "?", Utf8SequenceLength);
}

std::string FromAnsi(std::string_view ansi) {
  if (IsAscii(ansi)) return std::string(ansi);
  if (gEncoding == Encoding::Utf8) {
    static thread_local Converter check("UTF-8", "UTF-8");
    return check.Run(ansi, "\xEF\xBF\xBD", Utf8SequenceLength);
  }
  static thread_local Converter fromCp949("UTF-8", "CP949");
  return fromCp949.Run(ansi, "\xEF\xBF\xBD", [](std::string_view rest) -> size_t {
    return IsCp949Lead(static_cast<unsigned char>(rest[0])) && rest.size() >= 2 ? 2 : 1;
  });
}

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

AnsiString AsciiUpper(std::string_view s) {
  return MapAsciiLetters(s, [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
}

AnsiString LowerTagName(std::string_view s) {
  return AsciiLower(s);
}

std::string ToDecimal(long long value) {
  return std::to_string(value);
}

}  // namespace text
