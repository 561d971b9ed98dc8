// The site's code-page boundary: EUC-KR pages, and form values that arrive in
// CP949 from our own forms or in UTF-8 from a typed address.
#include <gtest/gtest.h>

#include <ostream>

#include "site/Encoding.h"

namespace {

// The bytes are as they arrive from the client; utf8 is the text they must be read as.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string utf8;
};
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class SiteDecodeFormText : public ::testing::TestWithParam<DecodeCase> {};

// Nothing tells DecodeFormText which encoding was used, so it has to judge by the bytes. Neither
// simple preference passes all cases: EA BD 83 EB 82 A8 is valid in both encodings and must be
// read as UTF-8, while C4 A1 is valid in both and must be read as CP949.
TEST_P(SiteDecodeFormText, ReadsTheEncodingTheClientUsed) {
  EXPECT_EQ(site::DecodeFormText(GetParam().bytes), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteDecodeFormText,
    ::testing::Values(DecodeCase{"Ascii", "abc 123", "abc 123"}, DecodeCase{"Empty", "", ""},
                      // UTF-8 "꽃남" is also a valid CP949 byte sequence (three other
                      // characters); it must still be read as UTF-8.
                      DecodeCase{"Utf8Hangul", "\xEA\xBD\x83\xEB\x82\xA8", "꽃남"},
                      DecodeCase{"Cp949Hangul", "\xB2\xC9\xB3\xB2", "꽃남"},
                      DecodeCase{"Cp949Mixed", "\xB2\xC9\xB3\xB2 OST", "꽃남 OST"},
                      // These CP949 syllables are valid two-byte UTF-8 ("ġ", "Ÿ").
                      DecodeCase{"Cp949LooksLikeUtf8", "\xC4\xA1", "치"},
                      DecodeCase{"Cp949LooksLikeUtf8Pair", "\xC5\xB8\xC4\xA1", "타치"},
                      DecodeCase{"Utf8OddLength", "\xEA\xBD\x83", "꽃"},
                      // A Hangul syllable only CP949's extension holds (not in EUC-KR).
                      DecodeCase{"Cp949Extension", "\x81\x41", "갂"},
                      DecodeCase{"Neither", "a\xFF\xB2", "a??"},
                      DecodeCase{"CutOffCp949", "\xB2\xC9\xB3", "꽃?"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SiteEncoding, AccentedUtf8IsReadAsCp949ByDesign) {
  // "é" in UTF-8 is also a CP949 syllable; our own forms always send CP949,
  // so that reading wins (see DecodeFormText).
  const std::string bytes = "caf\xC3\xA9";
  // value() throws when the bytes are not valid CP949, so the test also fails if that premise
  // breaks.
  EXPECT_EQ(site::DecodeFormText(bytes), site::Cp949ToUtf8(bytes).value());
  EXPECT_NE(site::DecodeFormText(bytes), "café");
}

// The expected side is raw CP949, compared byte for byte.
struct ToCp949Case {
  const char* name;
  std::string utf8;
  std::string cp949;
};
void PrintTo(const ToCp949Case& c, std::ostream* os) {
  *os << c.name;
}

class SiteUtf8ToCp949 : public ::testing::TestWithParam<ToCp949Case> {};

TEST_P(SiteUtf8ToCp949, ConvertsOrMarksWithQuestionMark) {
  EXPECT_EQ(site::Utf8ToCp949(GetParam().utf8), GetParam().cp949);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteUtf8ToCp949,
    ::testing::Values(ToCp949Case{"Ascii", "<a href=\"x\">", "<a href=\"x\">"},
                      ToCp949Case{"Hangul", "꽃남", "\xB2\xC9\xB3\xB2"},
                      ToCp949Case{"MiddleDot", "영화 · 음악",
                                  "\xBF\xB5\xC8\xAD \xA1\xA4 \xC0\xBD\xBE\xC7"},
                      ToCp949Case{"Emoji", "a\xF0\x9F\x98\x80z", "a?z"},
                      ToCp949Case{"StrayByte", "a\xC3z", "a?z"},
                      ToCp949Case{"CutOffAtEnd", "a\xEA\xBD", "a??"},
                      ToCp949Case{"Nul", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SiteEncoding, Cp949ToUtf8RejectsInvalidBytes) {
  // value_or("-") lets a failed decode show as a plain mismatch instead of an exception.
  EXPECT_EQ(site::Cp949ToUtf8("\xB2\xC9").value_or("-"), "꽃");
  // A lead byte without its second byte yields no value at all, unlike DecodeFormText, which puts
  // '?' in its place.
  EXPECT_FALSE(site::Cp949ToUtf8("\xB2").has_value());
  EXPECT_FALSE(site::Cp949ToUtf8("\xFF\xFF").has_value());
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};
void PrintTo(const Utf8Case& c, std::ostream* os) {
  *os << c.name;
}

class SiteIsValidUtf8 : public ::testing::TestWithParam<Utf8Case> {};

// Strict means that a sequence of the right shape can still be refused for the code point it would
// give, as several cases below show.
TEST_P(SiteIsValidUtf8, AcceptsOnlyStrictUtf8) {
  EXPECT_EQ(site::IsValidUtf8(GetParam().bytes), GetParam().valid);
}

// C0 80 would be U+0000 in two bytes and E0 80 AF would be '/' in three, both longer than allowed.
// ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000, one past the last
// code point. The Cp949 case fails at once, as B2 can only continue a character.
INSTANTIATE_TEST_SUITE_P(Cases, SiteIsValidUtf8,
                         ::testing::Values(Utf8Case{"Ascii", "abc", true},
                                           Utf8Case{"Hangul", "꽃남", true},
                                           Utf8Case{"FourBytes", "\xF0\x9F\x98\x80", true},
                                           Utf8Case{"Overlong", "\xC0\x80", false},
                                           Utf8Case{"OverlongThree", "\xE0\x80\xAF", false},
                                           Utf8Case{"Surrogate", "\xED\xA0\x80", false},
                                           Utf8Case{"AboveMax", "\xF4\x90\x80\x80", false},
                                           Utf8Case{"Truncated", "\xEA\xBD", false},
                                           Utf8Case{"LoneContinuation", "\x80", false},
                                           Utf8Case{"Cp949", "\xB2\xC9\xB3\xB2", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SiteEncoding, PercentEncodeKeepsOnlyUnreservedBytes) {
  // Works on bytes, not characters, and writes the hex digits in upper case.
  EXPECT_EQ(site::PercentEncode("\xB2\xC9\xB3\xB2"), "%B2%C9%B3%B2");
  EXPECT_EQ(site::PercentEncode("aZ09-_.~"), "aZ09-_.~");
  // A space becomes %20 and not '+', and a real '+' becomes %2B, so a form decoder that reads '+'
  // as a space still gets the original text back.
  EXPECT_EQ(site::PercentEncode(" &'\"<=+%"), "%20%26%27%22%3C%3D%2B%25");
  EXPECT_EQ(site::PercentEncode(std::string("\0", 1)), "%00");
}

TEST(SiteEncoding, HtmlEscapeCoversTextAndAttributes) {
  // Both kinds of quote are escaped, so the result fits an attribute quoted either way. An '&'
  // that the escaping itself adds must not be escaped again, or "&lt;" would turn into "&amp;lt;".
  EXPECT_EQ(site::HtmlEscape("Tom & Jerry <b>\"'"), "Tom &amp; Jerry &lt;b&gt;&quot;&#39;");
  EXPECT_EQ(site::HtmlEscape("꽃남"), "꽃남");
}

}  // namespace
