/*
 * Checks how the HTML of a table cell becomes the text of a field, and which texts count as whole
 * numbers. CleanCellText either accepts a cell and gives its upper-cased text without commas, or
 * refuses it and gives an empty text. Two parameterized suites hold the accepted and the refused
 * cells, and a separate test covers double-byte Korean text. The cell tests depend on the encoding
 * set through text::SetEncoding, so it has to be put in place before a cell is cleaned.
 */
#include "harvest/CellText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct AcceptedCase {
  std::string html;
  std::string text;
};

// Shows the HTML in gtest's messages in place of a byte dump of the struct.
void PrintTo(const AcceptedCase& c, std::ostream* os) {
  *os << "«" << c.html << "»";
}

class CleanCellTextAccepts : public ::testing::TestWithParam<AcceptedCase> {
 protected:
  // The encoding is held outside the fixture, so each case sets it and does not lean on the order
  // in which tests run.
  void SetUp() override { text::SetEncoding(text::Encoding::Cp949); }
};

TEST_P(CleanCellTextAccepts, GivesTheFieldText) {
  const CellText cell = CleanCellText(GetParam().html);
  EXPECT_TRUE(cell.accepted) << "«" << GetParam().html << "»";
  EXPECT_EQ(cell.text, GetParam().text) << "«" << GetParam().html << "»";
}

// "1,234&nbsp;KB" loses its comma and has its reference turned into a space, giving "1234 KB". A
// lone "&nbsp;" is accepted as one space, though blanks alone are refused: the reference still
// counts as content when emptiness is judged. A tag that is not stripped, such as <small> after
// text, stays in the result, upper-cased.
INSTANTIATE_TEST_SUITE_P(
    CleanCellText, CleanCellTextAccepts,
    ::testing::Values(AcceptedCase{"<b>42</b>", "42"},
                      AcceptedCase{"<a href=list.jsp?id=1>Title</a>", "TITLE"},
                      AcceptedCase{"&nbsp;", " "}, AcceptedCase{"1,234&nbsp;KB", "1234 KB"},
                      AcceptedCase{"Tom &amp; Jerry", "TOM &AMP; JERRY"},
                      AcceptedCase{"12 <small>KB</small>", "12 <SMALL>KB</SMALL>"},
                      // Not trimmed again after the references are turned into spaces.
                      AcceptedCase{"&nbsp;x&nbsp;", " X "},
                      // Every mixed-case spelling was upper-cased before the replacement.
                      AcceptedCase{"&NbSp;&nBsP;", "  "}, AcceptedCase{"\t<b> 7 </b>\r\n", "7"},
                      AcceptedCase{"<font color=red><strong>A,B</strong></font>", "AB"},
                      AcceptedCase{"<div><span>x</span></div>", "X"},
                      AcceptedCase{"<img src=i.gif> new", "NEW"},
                      // Only "," goes; the other punctuation stays.
                      AcceptedCase{"1.5;2", "1.5;2"},
                      // Refusing markup counts only as a tag: the word alone is text.
                      AcceptedCase{"table, tbody", "TABLE TBODY"}));

class CleanCellTextRefuses : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { text::SetEncoding(text::Encoding::Cp949); }
};

TEST_P(CleanCellTextRefuses, RefusesTheCell) {
  const CellText cell = CleanCellText(GetParam());
  EXPECT_FALSE(cell.accepted) << "«" << GetParam() << "»";
  // A refused cell gives no text at all, not even the part that could have been cleaned.
  EXPECT_EQ(cell.text, "");
}

// The start is judged after outer blanks and stripped tags are gone: " <!-- c -->x" is refused
// despite its leading space, and "<div><p>x</p></div>" because <p> comes first once <div> is taken
// away.
INSTANTIATE_TEST_SUITE_P(CleanCellText, CleanCellTextRefuses,
                         ::testing::Values(
                             // Nothing left once the tags are gone.
                             "<br>", "<img src=icon.gif>", "", "   ", "<b> </b>\r\n",
                             // Markup other than the stripped tags at the start.
                             "<nobr>12</nobr>", "<input type=checkbox name=c1>",
                             "<div><p>x</p></div>", " <!-- c -->x",
                             // Containers anywhere in the cell.
                             "x<table><tr><td>1</td></tr></table>", "x<tbody>",
                             "x <select name=s><option>1</option></select>",
                             "x<object data=a></object>"));

// Upper-casing byte by byte would turn the trail bytes 63 and 64 into 43 and 44 and so change the
// characters. Only the single-byte "abc" may become "ABC".
TEST(CleanCellText, LeavesKoreanTextWithLetterLikeTrailBytesUnchanged) {
  text::SetEncoding(text::Encoding::Cp949);
  // "똠햏" in code page 949: 8C 63 C1 64, the trail bytes are 'c' and 'd'.
  const std::string korean = "\x8C\x63\xC1\x64";
  // Makes sure that the bytes written by hand are what the converter gives for this text, before
  // anything is built on them.
  ASSERT_EQ(text::ToAnsi("\xEB\x98\xA0\xED\x96\x8F"), korean);

  const CellText cell = CleanCellText("<b>" + korean + " abc</b>");
  EXPECT_TRUE(cell.accepted);
  EXPECT_EQ(cell.text, korean + " ABC");
  EXPECT_EQ(text::FromAnsi(cell.text), "\xEB\x98\xA0\xED\x96\x8F ABC");
}

// Hexadecimal may begin with $, x or 0x in either case and may fill 32 bits, so $FFFFFFFF passes
// while a decimal stops at 2147483647. Leading spaces are allowed and leading zeros do not count
// towards the size.
TEST(IsIntegerText, AcceptsWholeNumbers) {
  for (const char* yes :
       {"42", " 42", "+7", "-0", "007", "$FF", "0X1A", "X10", "2147483647", "-2147483648",
        "$FFFFFFFF", "0x7fffffff", "x0", "$00000000FF", "-00002147483648", "0"}) {
    EXPECT_TRUE(IsIntegerText(yes)) << "«" << yes << "»";
  }
}

// The near misses matter most: 2147483648 and -2147483649 are one past the decimal range,
// $100000000 needs a 33rd bit, and a blank is refused after the number though allowed before it.
TEST(IsIntegerText, RefusesEverythingElse) {
  for (const char* no : {"",           "   ",        "42 ",
                         "1.5",        "1 2",        "-$1",
                         "0X",         "+",          "2147483648",
                         "$100000000", "FF",         "-2147483649",
                         "\t42",       "42\n",       "--1",
                         "+-1",        "$",          "0x-1",
                         "1,234",      "$FFFFFFFFF", "99999999999999999999"}) {
    EXPECT_FALSE(IsIntegerText(no)) << "«" << no << "»";
  }
}

}  // namespace
