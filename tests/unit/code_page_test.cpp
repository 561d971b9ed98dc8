// The code-page converter under the automation's text and the demo site:
// strict and replacing conversions, the sequence lengths it is told, texts
// longer than its buffer, and code pages iconv does not know.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/CodePage.h"

namespace {

using util::CodePageConverter;

// "꽃남" in CP949 and UTF-8.
const std::string kKkotnamCp949 = "\xB2\xC9\xB3\xB2";
const std::string kKkotnamUtf8 = "\xEA\xBD\x83\xEB\x82\xA8";

// These four stand in for the caller's rule on how many bytes one replacement covers. Each is
// handed the text from the byte that would not convert onwards.
std::size_t One(std::string_view) {
  return 1;
}
std::size_t None(std::string_view) {
  return 0;
}
// Five more than is left, whatever is left, so the answer can never be a usable length.
std::size_t TooMany(std::string_view rest) {
  return rest.size() + 5;
}
// A UTF-8 lead byte and the continuation bytes after it.
std::size_t Utf8Length(std::string_view rest) {
  // Starts at 1 so that the first byte counts whatever it is. The emoji F0 9F 98 80 gives 4, and
  // EA BD cut off at the end of the text gives 2.
  std::size_t n = 1;
  while (n < rest.size() && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// An empty text converts to an empty string, which is not the same as std::nullopt: the latter
// means that some byte could not be converted, and then the good part is not given either.
TEST(CodePage, StrictConversionGivesAllOrNothing) {
  struct Case {
    const char* name;
    std::string cp949;
    std::optional<std::string> utf8;
  } cases[] = {
      {"empty", "", ""},
      {"ascii", "abc", "abc"},
      {"hangul", "A" + kKkotnamCp949 + "z", "A" + kKkotnamUtf8 + "z"},
      {"invalid byte", "a\xFF" + kKkotnamCp949, std::nullopt},
      {"lead byte cut off at the end", kKkotnamCp949 + "\xB2", std::nullopt},
  };
  CodePageConverter fromCp949("UTF-8", "CP949");
  ASSERT_TRUE(fromCp949.valid());
  for (const auto& c : cases) {
    EXPECT_EQ(fromCp949.Convert(c.cp949), c.utf8) << c.name;
  }
}

// The length decides the number of marks: the four-byte emoji is one "?" as a character and four
// byte by byte. A length of 0 or past the end counts as 1, so the conversion always moves on. Some
// literals are split after \xFF because the escape would take the following "b" as one more hex
// digit.
TEST(CodePage, ReplacingConversionTakesTheLengthItIsGiven) {
  struct Case {
    const char* name;
    std::string utf8;
    CodePageConverter::SequenceLength length;
    std::string cp949;
  } cases[] = {
      {"valid text untouched", "x" + kKkotnamUtf8, One, "x" + kKkotnamCp949},
      {"an emoji CP949 lacks, as one character", "x\xF0\x9F\x98\x80y", Utf8Length, "x?y"},
      {"the same emoji byte by byte", "x\xF0\x9F\x98\x80y", One, "x????y"},
      {"a length of none is one byte",
       "a\xFF\xFF"
       "b",
       None, "a??b"},
      {"a length past the end is one byte",
       "a\xFF"
       "b",
       TooMany, "a?b"},
      {"cut off at the end", "a\xEA\xBD", Utf8Length, "a?"},
  };
  CodePageConverter toCp949("CP949", "UTF-8");
  for (const auto& c : cases) {
    EXPECT_EQ(toCp949.Convert(c.utf8, "?", c.length), c.cp949) << c.name;
  }
}

// 5,000 rounds make 20,000 bytes of CP949 and 30,000 of UTF-8. The invalid byte added at the end
// is cut off again for the strict call and replaced in the other.
TEST(CodePage, ConvertsTextsLongerThanItsBufferWhole) {
  std::string cp949, utf8;
  for (int i = 0; i < 5000; ++i) {
    cp949 += kKkotnamCp949;
    utf8 += kKkotnamUtf8;
  }
  cp949 += "\xFF";
  CodePageConverter fromCp949("UTF-8", "CP949");
  EXPECT_EQ(fromCp949.Convert(cp949.substr(0, cp949.size() - 1)), utf8);
  EXPECT_EQ(fromCp949.Convert(cp949, "\xEF\xBF\xBD", One), utf8 + "\xEF\xBF\xBD")
      << "the replacement after a full buffer";
}

// The constructor does not throw on an unknown name; valid() tells. Even plain ASCII then gives
// std::nullopt and is not passed through.
TEST(CodePage, AnUnknownCodePageConvertsNothing) {
  CodePageConverter unknown("UTF-8", "NO-SUCH-CODE-PAGE");
  EXPECT_FALSE(unknown.valid());
  EXPECT_EQ(unknown.Convert("abc"), std::nullopt);
}

TEST(CodePage, AMovedConverterStillConverts) {
  CodePageConverter first("UTF-8", "CP949");
  CodePageConverter second(std::move(first));
  EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): what is left is empty
  EXPECT_EQ(second.Convert(kKkotnamCp949), kKkotnamUtf8);
  CodePageConverter third("CP949", "UTF-8");
  // `third` was made for the opposite direction, so the check below passes only if the assignment
  // replaces what it held.
  third = std::move(second);
  EXPECT_EQ(third.Convert(kKkotnamCp949), kKkotnamUtf8) << "the assigned direction";
}

}  // namespace
