#include "site/Encoding.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace site {
namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle OpenIconv(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // glibc always has both; without them the site cannot serve a single page.
    throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
  }
  return IconvHandle(cd);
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

// Runs iconv over the whole input. On a byte sequence that cannot be converted
// it returns false when `skip` is null, otherwise writes "?" and moves past the
// number of bytes that `skip` names.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out,
             std::size_t (*skip)(std::string_view)) {
  IconvHandle cd = OpenIconv(to, from);
  out.clear();
  std::string buffer(in.size() * 2 + 16, '\0');
  // iconv's interface is not const-correct; it never writes through inPtr.
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t rc =
        iconv(static_cast<iconv_t>(cd.get()), &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ (invalid or unmappable) or EINVAL (cut off at the end).
    if (skip == nullptr) return false;
    const std::size_t n = skip(std::string_view(inPtr, inLeft));
    out.push_back('?');
    inPtr += n;
    inLeft -= n;
  }
  return true;
}

std::size_t SkipOneByte(std::string_view) {
  return 1;
}

}  // namespace

std::string Utf8ToCp949(std::string_view utf8) {
  std::string out;
  Convert("CP949", "UTF-8", utf8, out, &Utf8SequenceLength);
  return out;
}

std::optional<std::string> Cp949ToUtf8(std::string_view cp949) {
  std::string out;
  if (!Convert("UTF-8", "CP949", cp949, out, nullptr)) return std::nullopt;
  return out;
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
  std::string lossy;
  Convert("UTF-8", "CP949", bytes, lossy, &SkipOneByte);
  return lossy;
}

std::string PercentEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '_' || b == '.' || b == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace site
