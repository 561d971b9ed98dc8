/*
 * Looks up one value in a text file of registry syntax and returns its type and raw bytes.
 * ReadValue loads the file and hands it to FindValue, which decodes it to UTF-8, joins continued
 * lines and scans them from top to bottom, parsing value lines only under the wanted key. The
 * parsers answer bad syntax with nullopt, so a bad line costs only itself. Names and text are
 * UTF-8 while parsing, but string data leaves as UTF-16LE, which StringText turns back into UTF-8.
 * Nothing is cached: each ReadValue call reads and parses afresh.
 */
#include "util/LogSwitchStore.h"

#include <QString>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace logswitch {
namespace {

// Anything larger is not a store that a person wrote; reading it on every
// log record would only make the run slow.
constexpr std::size_t kMaxStoreSize = 1 << 20;

// Works without the locale: 'A' (65) becomes 'a' (97), and the bytes of a multi-byte UTF-8
// character pass unchanged.
char AsciiLowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLowerChar(a[i]) != AsciiLowerChar(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Pairs the bytes low byte first; an odd byte at the end is dropped. With stopAtNul false, NUL
// units stay in the text.
std::string Utf16LeToUtf8(std::string_view bytes, bool stopAtNul) {
  std::vector<char16_t> units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended where char
    // is signed: E9 00 must give 0x00E9, not 0xFFE9.
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == 0 && stopAtNul) break;
    units.push_back(unit);
  }
  return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  std::string out;
  out.reserve(static_cast<std::size_t>(s.size()) * 2);
  for (QChar c : s) {
    out.push_back(static_cast<char>(c.unicode() & 0xFF));
    out.push_back(static_cast<char>(c.unicode() >> 8));
  }
  return out;
}

// The store's text as UTF-8, without its byte-order mark.
std::string DecodeStore(std::string_view raw) {
  if (raw.starts_with("\xFF\xFE")) return Utf16LeToUtf8(raw.substr(2), false);
  if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
  return std::string(raw);
}

// Lines ended by LF or CR LF, with the continuation lines joined on.
std::vector<std::string> LogicalLines(std::string_view text) {
  // The lines are copies, so they outlive the text they were cut from; FindValue relies on this
  // when it passes a temporary.
  std::vector<std::string> lines;
  std::string current;
  bool continuing = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (continuing) line = TrimBlanks(line);
    const std::string_view body = TrimBlanks(line);
    continuing = body.ends_with('\\');
    if (continuing) {
      // The backslash and the blanks around the piece go, and `current` is kept for the next
      // round: "hex:74,\" followed by "  00" becomes "hex:74,00".
      current.append(body.substr(0, body.size() - 1));
      continue;
    }
    current.append(line);
    lines.push_back(std::move(current));
    current.clear();
  }
  // Text that ends right after a continuation backslash still yields what was gathered.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// A "..." at the start of `s`, with its escapes decoded; `s` is left just
// after the closing quote.
std::optional<std::string> ParseQuoted(std::string_view& s) {
  // On failure `s` stays as it was; it moves only once the closing quote is found.
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // Steps onto the escaped character, so that an escaped quote does not end the string.
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case '0':
        out.push_back('\0');
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// `out` holds the number only when the result is true. Callers allow at most 8 digits, which just
// fill the 32 bits; "1f" gives 1, then 1 * 16 + 15 = 31.
bool ParseHexNumber(std::string_view s, std::size_t maxDigits, std::uint32_t& out) {
  if (s.empty() || s.size() > maxDigits) return false;
  out = 0;
  for (char c : s) {
    const char l = AsciiLowerChar(c);
    const int digit = l >= '0' && l <= '9' ? l - '0' : l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
    if (digit < 0) return false;
    out = out << 4 | static_cast<std::uint32_t>(digit);
  }
  return true;
}

// "bb,bb,..." (possibly empty) as bytes.
std::optional<std::string> ParseHexBytes(std::string_view s) {
  std::string bytes;
  s = TrimBlanks(s);
  while (!s.empty()) {
    const std::size_t comma = s.find(',');
    std::uint32_t byte = 0;
    if (!ParseHexNumber(TrimBlanks(s.substr(0, comma)), 2, byte)) return std::nullopt;
    bytes.push_back(static_cast<char>(byte));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
    if (TrimBlanks(s).empty()) return std::nullopt;  // a list may not end in ","
  }
  return bytes;
}

// Expects `s` already trimmed, as ParseValueLine passes it, because the prefixes are matched at
// its very start.
std::optional<RegistryValue> ParseData(std::string_view s) {
  if (s.starts_with('"')) {
    std::optional<std::string> text = ParseQuoted(s);
    if (!text || !TrimBlanks(s).empty()) return std::nullopt;
    // The two zero bytes are one UTF-16 NUL: "true" is stored as 8 + 2 = 10 bytes.
    return RegistryValue{kRegSz, Utf8ToUtf16Le(*text) + std::string(2, '\0')};
  }
  if (StartsWithNoCase(s, "dword:")) {
    std::uint32_t n = 0;
    if (!ParseHexNumber(TrimBlanks(s.substr(6)), 8, n)) return std::nullopt;
    std::string bytes;
    // Lowest byte first, whatever the machine's own byte order: dword:00000001 becomes 01 00 00
    // 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(n >> (8 * i) & 0xFF));
    return RegistryValue{kRegDword, bytes};
  }
  std::uint32_t type = kRegBinary;
  if (StartsWithNoCase(s, "hex(")) {
    const std::size_t close = s.find("):");
    // The search cannot match inside "hex(", so close is at least 4 and the length cannot wrap.
    // For "hex(2):" close is 5 and the type is the single digit "2".
    if (close == std::string_view::npos || !ParseHexNumber(s.substr(4, close - 4), 8, type))
      return std::nullopt;
    s.remove_prefix(close + 2);
  } else if (StartsWithNoCase(s, "hex:")) {
    s.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  std::optional<std::string> bytes = ParseHexBytes(s);
  if (!bytes) return std::nullopt;
  return RegistryValue{type, std::move(*bytes)};
}

struct ValueLine {
  std::string name;
  std::optional<RegistryValue> value;  // nullopt: the line deletes the value
};

// Two levels of nullopt differ here: no ValueLine means a malformed line, while a ValueLine
// without a value is a deletion. "@" leaves the name empty, so a lookup of the default value
// passes an empty name.
std::optional<ValueLine> ParseValueLine(std::string_view line) {
  ValueLine parsed;
  if (line.starts_with('@')) {
    line.remove_prefix(1);
  } else {
    std::optional<std::string> name = ParseQuoted(line);
    if (!name) return std::nullopt;
    parsed.name = std::move(*name);
  }
  line = TrimBlanks(line);
  if (!line.starts_with('=')) return std::nullopt;
  line = TrimBlanks(line.substr(1));
  if (line == "-") return parsed;
  parsed.value = ParseData(line);
  if (!parsed.value) return std::nullopt;
  return parsed;
}

}  // namespace

std::filesystem::path StorePath() {
  const char* fromEnvironment = std::getenv(kStorePathVariable);
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return kDefaultStorePath;
}

// Scans to the end even after a match, since a later line, perhaps under a second heading of the
// same key, can replace or delete the value.
std::optional<RegistryValue> FindValue(std::string_view storeText, std::string_view key,
                                       std::string_view name) {
  bool inKey = false;
  std::optional<RegistryValue> found;
  for (const std::string& rawLine : LogicalLines(DecodeStore(storeText))) {
    const std::string_view line = TrimBlanks(rawLine);
    if (line.empty() || line.starts_with(';')) continue;
    if (line.starts_with('[')) {
      // The test for "]" must come first: for a lone "[" the length size() - 2 would wrap around.
      // A malformed heading also ends the current key.
      inKey = line.ends_with(']') && EqualsNoCase(line.substr(1, line.size() - 2), key);
      continue;
    }
    if (!inKey) continue;
    std::optional<ValueLine> value = ParseValueLine(line);
    // A deletion line assigns nullopt here and so cancels an earlier value; a malformed line
    // leaves `found` alone.
    if (value && EqualsNoCase(value->name, name)) found = std::move(value->value);
  }
  return found;
}

std::optional<RegistryValue> ReadValue(const std::filesystem::path& store, std::string_view key,
                                       std::string_view name) {
  std::ifstream in(store, std::ios::binary);  // reading only: never creates the file
  if (!in) return std::nullopt;
  std::string text;
  char chunk[4096];
  // The last read usually comes up short and sets the fail state, so gcount() is needed to keep
  // its bytes; the next read then gets 0 and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Checked after each chunk, so at most 4096 bytes beyond the limit are ever held; exactly 1
    // MiB still passes.
    if (text.size() > kMaxStoreSize) return std::nullopt;
  }
  return FindValue(text, key, name);
}

// Does not look at the type, so the caller must know that the data is a string. Stopping at the
// NUL drops the terminator that ParseData adds.
std::string StringText(const RegistryValue& value) {
  return Utf16LeToUtf8(value.data, true);
}

}  // namespace logswitch
