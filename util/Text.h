// The automation's text: byte strings in the configured code page (CP949 by
// default, UTF-8 on request), compared byte for byte. The browser speaks
// UTF-8; these functions convert at that boundary.
#pragma once

#include <string>
#include <string_view>

namespace text {

using AnsiString = std::string;

enum class Encoding { Cp949, Utf8 };

// The code page of every AnsiString of the process. Set once at start-up.
void SetEncoding(Encoding encoding);
Encoding CurrentEncoding();
// "cp949" / "utf-8" (also "utf8", "euc-kr"); false for anything else.
bool ParseEncoding(std::string_view name, Encoding& out);
// The name ParseEncoding takes: "cp949" or "utf-8".
const char* EncodingName(Encoding encoding);

// Whether `s` is well-formed UTF-8 (each lead byte followed by its trail
// bytes): text in a double-byte code page such as CP949 is not.
bool IsUtf8(std::string_view s);

// UTF-8 to code-page text. A character the code page cannot hold, and every
// byte of malformed UTF-8, becomes "?".
AnsiString ToAnsi(std::string_view utf8);
// Code-page text to UTF-8. A byte sequence that is not valid in the code page
// becomes U+FFFD.
std::string FromAnsi(std::string_view ansi);

// Removes every byte of value 0x20 or below from both ends.
AnsiString Trim(std::string_view s);
bool IsBlank(std::string_view s);  // Trim(s).empty()

// ASCII-only case conversion: only A-Z / a-z change. In CP949 the trail byte of
// a double-byte character is left alone, so Korean text is never altered.
AnsiString AsciiLower(std::string_view s);
AnsiString AsciiUpper(std::string_view s);

// ASCII letters lowered, every other byte kept as it is: for what is not
// code-page text (addresses, header names, file extensions).
std::string LowerAsciiBytes(std::string_view s);
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// Lower-casing of tag names (the locale-aware conversion; tag names are ASCII).
AnsiString LowerTagName(std::string_view s);

// The line ends of the text files the tool writes ("Result.txt",
// "Log_File.txt"): each LF goes out as CR LF. A CR is never looked at, so a
// lone CR stays as it is and a CR LF already there becomes CR CR LF.
std::string LfToCrLf(std::string_view s);

// Decimal rendering used in log lines.
std::string ToDecimal(long long value);

}  // namespace text
