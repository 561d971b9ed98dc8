/*
 * Checks RemoveTag against fixed results and against ReferenceRemoveTag, a second implementation
 * of the same rules. The table holds both functions to the expected text; after that, random
 * markup and one large cell go through both, and only their agreement is checked.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fakes/ReferenceRemoveTag.h"
#include "util/Tutil.h"

namespace {

using fakes::ReferenceRemoveTag;

struct RemoveTagCase {
  const char* why;
  std::string text;
  std::string tag;
  std::string expected;
};

void PrintTo(const RemoveTagCase& c, std::ostream* os) {
  *os << c.why;
}

class RemoveTagCases : public ::testing::TestWithParam<RemoveTagCase> {};

TEST_P(RemoveTagCases, GivesTheDocumentedText) {
  const RemoveTagCase& c = GetParam();
  EXPECT_EQ(RemoveTag(c.text, c.tag), c.expected) << c.why;
  // Ties the reference to the same table, so that agreement in the random tests means something.
  EXPECT_EQ(ReferenceRemoveTag(c.text, c.tag), c.expected) << "reference disagrees: " << c.why;
}

// A tag matches by prefix, from "<B" to the next '>', so <BODY> goes with "B". Each opening tag
// cut takes at most one closing tag along: "<B>1</B>2</B>3" has one opening tag and keeps its
// second "</B>". The text is searched anew after a cut, so "<<B>B>x" becomes "<B>x" and then "x".
// In "<B>y<B>z</B" the first <B> is cut, the closing tag has no '>', and the work stops with the
// second <B> still there.
INSTANTIATE_TEST_SUITE_P(
    RemoveTag, RemoveTagCases,
    ::testing::Values(
        RemoveTagCase{"closing before opening is removed too", "</B>X<B>Y", "B", "XY"},
        RemoveTagCase{"a closing tag without an opening one stays", "X</B>", "B", "X</B>"},
        RemoveTagCase{"the tag ends at the first '>', quoted or not", "<A TITLE='1>2'>X</A>", "A",
                      "2'>X"},
        RemoveTagCase{"a pair", "<B>42</B>", "B", "42"},
        RemoveTagCase{"two pairs", "<B>a</B> <B>b</B>", "B", "a b"},
        RemoveTagCase{"an opening tag alone", "a<B>b", "B", "ab"},
        RemoveTagCase{"names beginning with the tag go too", "<BODY><BIG>x</BIG><BR></BODY>", "B",
                      "x"},
        RemoveTagCase{"A strips ABBR and AREA", "<ABBR>w</ABBR><AREA>", "A", "w"},
        RemoveTagCase{"a name only containing the tag stays", "<NOBR>12</NOBR><TABLE>", "B",
                      "<NOBR>12</NOBR><TABLE>"},
        RemoveTagCase{"a comment stays but for the pattern in it", "<!-- <B> -->x", "B",
                      "<!--  -->x"},
        RemoveTagCase{"more closing than opening tags", "<B>1</B>2</B>3", "B", "12</B>3"},
        RemoveTagCase{"case-sensitive", "<b>x</b>", "B", "<b>x</b>"},
        RemoveTagCase{"empty text", "", "B", ""},
        RemoveTagCase{"no tag at all", "plain text", "FONT", "plain text"},
        RemoveTagCase{"a cut that joins an opening tag", "<<B>B>x", "B", "x"},
        RemoveTagCase{"a cut that joins a closing tag", "<B></<B>B>x", "B", "x"},
        RemoveTagCase{"an unfinished opening tag stops the stripping", "<B>x<B", "B", "x<B"},
        RemoveTagCase{"an unfinished closing tag stops it too", "<B>y<B>z</B", "B", "y<B>z</B"},
        RemoveTagCase{"an unfinished tag alone is left", "<FONT color=red", "FONT",
                      "<FONT color=red"}));

TEST(RemoveTag, AgreesWithTheReferenceOnRandomMarkup) {
  // Few distinct bytes, so that tags overlap, nest, straddle cuts and lack
  // their ">"; the tags include odd ones that overlap their own patterns.
  const std::string alphabet = "<</>BBRAx ";
  const std::string tags[] = {"B", "BR", "A", "", "/", "/B", "B>", "<B", "BB", "FONT"};
  // The standard fixes the output of mt19937, so this seed gives the same texts in each run and a
  // failure can be repeated.
  std::mt19937 random(20090404);
  for (int round = 0; round < 30000; ++round) {
    // The first 29500 texts have 0 to 39 bytes, the last 500 have 500 to 2499.
    const size_t length = round < 29500 ? random() % 40 : 500 + random() % 2000;
    std::string text;
    for (size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    const std::string& tag = tags[random() % std::size(tags)];
    ASSERT_EQ(RemoveTag(text, tag), ReferenceRemoveTag(text, tag))
        << "text «" << text << "» tag «" << tag << "»";
  }
}

TEST(RemoveTag, AgreesWithTheReferenceOnALargeCellWithManyTags) {
  std::string cell;
  std::mt19937 random(7);
  // The piece "<B" has no '>' of its own and runs on to the next one in whatever piece follows.
  const char* pieces[] = {
      "<B>bold</B>",      "<BR>",    "</B>",   "<BIG>x", "text ", "<A HREF=x>y</A>",
      "<FONT color=red>", "</FONT>", "&nbsp;", "<B"};
  while (cell.size() < 100000) cell += pieces[random() % std::size(pieces)];
  for (const char* tag : {"B", "A", "FONT"}) {
    EXPECT_EQ(RemoveTag(cell, tag), ReferenceRemoveTag(cell, tag)) << tag;
  }
}

}  // namespace
