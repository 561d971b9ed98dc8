/*
 * Checks the text helpers: conversion between UTF-8 and the ANSI encoding, trimming, ASCII case
 * change, line ends and the parsing of encoding names. The encoding is process-wide state that
 * SetEncoding changes, so the fixture puts it to CP949 around each test, and a test that needs
 * UTF-8 switches it in its own body.
 */
#include "util/Text.h"

#include <gtest/gtest.h>

namespace {

using text::AnsiString;

// "꽃남" in CP949 and UTF-8.
const std::string kKkotnamCp949 = "\xB2\xC9\xB3\xB2";
// Two characters: two bytes each in CP949, three each in UTF-8.
const std::string kKkotnamUtf8 = "\xEA\xBD\x83\xEB\x82\xA8";

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override { text::SetEncoding(text::Encoding::Cp949); }
  // Undoes a switch to UTF-8 made in a test body, so that it cannot reach other tests of the
  // process.
  void TearDown() override { text::SetEncoding(text::Encoding::Cp949); }
};

struct ConversionCase {
  const char* name;
  std::string utf8;
  std::string cp949;
};

TEST_F(TextTest, ConvertsBetweenUtf8AndCp949) {
  const ConversionCase cases[] = {
      {"ascii", "abc 123", "abc 123"},
      {"hangul", kKkotnamUtf8, kKkotnamCp949},
      {"mixed", "A" + kKkotnamUtf8 + "z", "A" + kKkotnamCp949 + "z"},
      {"empty", "", ""},
      {"unrepresentable emoji", "x\xF0\x9F\x98\x80y", "x?y"},
      {"malformed utf-8",
       "a\xFF"
       "b",
       "a?b"},
      {"truncated sequence", "a\xEA\xBD", "a??"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::ToAnsi(c.utf8), c.cp949) << c.name;
  }
  EXPECT_EQ(text::FromAnsi(kKkotnamCp949), kKkotnamUtf8);
  // In this direction the replacement is U+FFFD, EF BF BD in UTF-8, not the '?' of ToAnsi.
  EXPECT_EQ(text::FromAnsi("a\xB2"), "a\xEF\xBF\xBD") << "a lead byte cut off at the end";
}

TEST_F(TextTest, Utf8EncodingPassesValidTextAndReplacesMalformedBytes) {
  text::SetEncoding(text::Encoding::Utf8);
  EXPECT_EQ(text::ToAnsi(kKkotnamUtf8), kKkotnamUtf8);
  // The literal is split because a hex escape takes in every hex digit after it, and 'b' is one.
  EXPECT_EQ(text::ToAnsi("a\xFF"
                         "b"),
            "a?b");
  EXPECT_EQ(text::FromAnsi(kKkotnamUtf8), kKkotnamUtf8);
}

TEST_F(TextTest, TrimRemovesEveryByteUpToSpaceAtBothEnds) {
  EXPECT_EQ(text::Trim(" \t\r\n\x01x y\x1f "), "x y");
  EXPECT_EQ(text::Trim("\x20\x20"), "");
  // Where char is signed these bytes are negative, so a plain comparison with ' ' would trim them
  // away.
  EXPECT_EQ(text::Trim(kKkotnamCp949 + " "), kKkotnamCp949);
  EXPECT_TRUE(text::IsBlank(" \t"));
  EXPECT_FALSE(text::IsBlank(" !"));
}

TEST_F(TextTest, AsciiCaseChangesOnlyLettersAndNeverTrailBytes) {
  // '{', '@' and '`' stand right beside the letter ranges in ASCII, so a bound that is off by one
  // shows here.
  EXPECT_EQ(text::AsciiUpper("abz{AZ@`"), "ABZ{AZ@`");
  EXPECT_EQ(text::AsciiLower("ABZ[az@`"), "abz[az@`");
  // CP949 characters whose trail byte lies in 'a'..'z' or 'A'..'Z'.
  const std::string trailLower = "\x81\x61";
  // The trail byte 0x61 equals 'a'; raising it to 0x41 would make another character.
  EXPECT_EQ(text::AsciiUpper("x" + trailLower + "y"), "X" + trailLower + "Y");
  const std::string trailUpper = "\x81\x41";
  EXPECT_EQ(text::AsciiLower("X" + trailUpper + "Y"), "x" + trailUpper + "y");
  // In UTF-8 no byte of a multi-byte character is a letter.
  text::SetEncoding(text::Encoding::Utf8);
  EXPECT_EQ(text::AsciiUpper("a" + kKkotnamUtf8), "A" + kKkotnamUtf8);
}

// The conversion looks at LF alone, so it must be applied once: CR LF becomes CR CR LF.
TEST_F(TextTest, LfToCrLfAddsACrBeforeEveryLfAndNothingElse) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"no line end", "1,A,", "1,A,"},
      {"one row", "1,A,\n", "1,A,\r\n"},
      {"empty lines", "\n\n", "\r\n\r\n"},
      {"a CR LF already there", "a\r\nb", "a\r\r\nb"},
      {"a lone CR", "a\rb\r", "a\rb\r"},
      {"code-page text", kKkotnamCp949 + "\n" + kKkotnamCp949,
       kKkotnamCp949 + "\r\n" + kKkotnamCp949},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::LfToCrLf(c.in), c.out) << c.name;
  }
}

TEST_F(TextTest, ParsesEncodingNames) {
  text::Encoding e{};
  EXPECT_TRUE(text::ParseEncoding("UTF-8", e));
  EXPECT_EQ(e, text::Encoding::Utf8);
  EXPECT_TRUE(text::ParseEncoding("cp949", e));
  EXPECT_EQ(e, text::Encoding::Cp949);
  EXPECT_FALSE(text::ParseEncoding("latin1", e));
}

}  // namespace
