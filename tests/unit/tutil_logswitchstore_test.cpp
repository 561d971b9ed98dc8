/*
 * Checks the reader of registry export text. FindValue takes the whole content, a key and a value
 * name, and gives the type with the raw data bytes, or nothing. One table covers the syntax,
 * repeated and deleted entries and malformed lines; separate tests cover a UTF-16 file and
 * StringText, which turns raw data into UTF-8. Expected strings are built as UTF-16LE, because
 * that is how the data is held even when the store itself is UTF-8.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/LogSwitchStore.h"

namespace {

using logswitch::RegistryValue;

// Ends in CR LF, so that a value line can be appended directly.
const std::string kKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Log]\r\n";

// Takes int because a braced list of char would reject 0xff as narrowing where char is signed.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// "text" as the registry holds a REG_SZ: UTF-16LE with its NUL.
std::string Utf16Z(const std::string& ascii) {
  std::string out;
  // Right for ASCII only, where the high byte is zero: "true" becomes 8 bytes, and 10 with the
  // terminator.
  for (char c : ascii) out += std::string{c, '\0'};
  return out + std::string(2, '\0');
}

struct StoreCase {
  const char* why;
  std::string store;
  std::string name;
  // nullopt where nothing may be found, be the value absent, deleted or malformed.
  std::optional<RegistryValue> expected;
};

void PrintTo(const StoreCase& c, std::ostream* os) {
  *os << c.why;
}

class LogSwitchStoreCases : public ::testing::TestWithParam<StoreCase> {};

TEST_P(LogSwitchStoreCases, FindsTheValue) {
  const StoreCase& c = GetParam();
  const std::optional<RegistryValue> found =
      logswitch::FindValue(c.store, logswitch::kLogKey, c.name);
  ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.why;
  // An expected absence ends here, since the lines below dereference both optionals.
  if (!found) return;
  EXPECT_EQ(found->type, c.expected->type) << c.why;
  EXPECT_EQ(found->data, c.expected->data) << c.why;
}

const RegistryValue kTrue{logswitch::kRegSz, Utf16Z("true")};

// The number in hex(N) is itself hexadecimal, so hex(b) is type 11, and dword:00000102 is held low
// byte first as 02 01 00 00. A later line for the same name replaces the value and "=-" removes
// it, but a malformed later line is passed over. Opening the key again does not clear what its
// first section gave. The escapes case passes the length 7, because the embedded NUL would
// otherwise end the string.
INSTANTIATE_TEST_SUITE_P(
    LogSwitchStore, LogSwitchStoreCases,
    ::testing::Values(
        StoreCase{"a string", kKey + "\"Log\"=\"true\"", "Log", kTrue},
        StoreCase{"LF line ends and blanks",
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Log]\n  \"Log\" = \"true\"  \n", "Log", kTrue},
        StoreCase{"names ignore case", "[hkey_local_machine\\software\\LOG]\r\n\"LOG\"=\"true\"",
                  "log", kTrue},
        StoreCase{"escapes", kKey + R"("Log"="a\\b\"c\0d")", "Log",
                  RegistryValue{logswitch::kRegSz, Utf16Z(std::string("a\\b\"c\0d", 7))}},
        StoreCase{"the default value", kKey + "@=\"true\"", "", kTrue},
        StoreCase{"a wrapped hex list",
                  kKey + "\"Log\"=hex(2):74,00,72,00,\\\r\n  75,00,65,00,00,00\r\n", "Log",
                  RegistryValue{logswitch::kRegExpandSz, Utf16Z("true")}},
        StoreCase{"dword is little-endian", kKey + "\"Log\"=dword:00000102", "Log",
                  RegistryValue{logswitch::kRegDword, Bytes({2, 1, 0, 0})}},
        StoreCase{"hex(N) gives type N", kKey + "\"Log\"=hex(b):01,00,00,00,00,00,00,00", "Log",
                  RegistryValue{11, Bytes({1, 0, 0, 0, 0, 0, 0, 0})}},
        StoreCase{"blanks inside a hex list", kKey + "\"Log\"=hex: 01 , ff", "Log",
                  RegistryValue{logswitch::kRegBinary, Bytes({1, 0xff})}},
        StoreCase{"an empty binary value", kKey + "\"Log\"=hex:", "Log",
                  RegistryValue{logswitch::kRegBinary, ""}},
        StoreCase{"the later line wins", kKey + "\"Log\"=\"no\"\r\n\"Log\"=\"true\"", "Log", kTrue},
        StoreCase{"a deleted value", kKey + "\"Log\"=\"true\"\r\n\"Log\"=-", "Log", std::nullopt},
        StoreCase{"the key given twice",
                  kKey + "\"Log\"=\"true\"\r\n[X]\r\n\"Log\"=\"no\"\r\n" + kKey, "Log", kTrue},
        StoreCase{"another key", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"Log\"=\"true\"", "Log",
                  std::nullopt},
        StoreCase{"a subkey", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Log\\Sub]\r\n\"Log\"=\"true\"", "Log",
                  std::nullopt},
        StoreCase{"a deleted key", "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Log]\r\n\"Log\"=\"true\"",
                  "Log", std::nullopt},
        StoreCase{"outside any key", "\"Log\"=\"true\"", "Log", std::nullopt},
        StoreCase{"a comment", kKey + ";\"Log\"=\"true\"", "Log", std::nullopt},
        StoreCase{"another value", kKey + "\"Logging\"=\"true\"", "Log", std::nullopt},
        StoreCase{"an unknown escape", kKey + R"("Log"="tr\ue")", "Log", std::nullopt},
        StoreCase{"an unterminated string", kKey + "\"Log\"=\"true", "Log", std::nullopt},
        StoreCase{"text after the string", kKey + "\"Log\"=\"true\" x", "Log", std::nullopt},
        StoreCase{"a bare word", kKey + "\"Log\"=true", "Log", std::nullopt},
        StoreCase{"a list ending in a comma", kKey + "\"Log\"=hex:01,", "Log", std::nullopt},
        StoreCase{"not a hex byte", kKey + "\"Log\"=hex:0g", "Log", std::nullopt},
        StoreCase{"a dword too long", kKey + "\"Log\"=dword:000000001", "Log", std::nullopt},
        StoreCase{"a malformed line keeps the earlier value",
                  kKey + "\"Log\"=\"true\"\r\n\"Log\"=dword:zz", "Log", kTrue},
        StoreCase{"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + kKey + "\"Log\"=\"true\"", "Log",
                  kTrue}));

TEST(LogSwitchStore, ReadsTheUtf16FileThatRegeditWrites) {
  const std::string utf8 =
      "Windows Registry Editor Version 5.00\r\n\r\n" + kKey + "\"Log\"=\"\xEA\xBD\x83\"\r\n";
  // FF FE is the byte-order mark of UTF-16LE, by which the file can be told from a UTF-8 one.
  std::string utf16 = "\xFF\xFE";
  // Every character of this text is in the basic plane; one (U+AF43) is not ASCII.
  for (size_t i = 0; i < utf8.size(); ++i) {
    // EA BD 83 is U+AF43 in UTF-8, written here low byte first as 43 AF.
    if (utf8.compare(i, 3, "\xEA\xBD\x83") == 0) {
      utf16 += "\x43\xAF";
      // Two bytes here and one by the loop skip the three of the character.
      i += 2;
    } else {
      utf16 += std::string{utf8[i], '\0'};
    }
  }
  const std::optional<RegistryValue> found = logswitch::FindValue(utf16, logswitch::kLogKey, "Log");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->type, logswitch::kRegSz);
  EXPECT_EQ(logswitch::StringText(*found), "\xEA\xBD\x83");
}

TEST(LogSwitchStore, StringTextStopsAtTheFirstNulCodeUnit) {
  // 0x00 bytes inside a code unit are not NULs: U+0100 is 00 01 in UTF-16LE.
  const RegistryValue value{logswitch::kRegExpandSz, Bytes({0x00, 0x01, 0x41, 0, 0, 0, 0x42, 0})};
  // The code units are 0100, 0041, 0000 and 0042: C4 80, then 'A', then the end, so 'B' is
  // dropped. The literal is split because 'A' would be read as part of the hex escape.
  EXPECT_EQ(logswitch::StringText(value),
            "\xC4\x80"
            "A");
}

}  // namespace
