// When a result page repeats the rows of the one before: what the run names
// on its progress line when the site's "다음" may be looping.
#include <gtest/gtest.h>

#include "keyword/PageRepeats.h"

namespace {

TEST(PageRepeats, NamesThePageBeforeWhenItsRowsCameAgain) {
  run::PageRepeats repeats;
  for (const char* row : {"1,A,", "2,B,"}) repeats.Row(row);
  EXPECT_FALSE(repeats.EndPage(1));
  for (const char* row : {"1,A,", "2,B,"}) repeats.Row(row);
  EXPECT_EQ(repeats.EndPage(2), 1);
  for (const char* row : {"1,A,", "2,B,"}) repeats.Row(row);
  EXPECT_EQ(repeats.EndPage(3), 2);
  for (const char* row : {"2,B,", "1,A,"}) repeats.Row(row);  // same rows, other order
  EXPECT_FALSE(repeats.EndPage(4));
}

TEST(PageRepeats, EmptyPagesAndNewKeywordsRepeatNothing) {
  run::PageRepeats repeats;
  EXPECT_FALSE(repeats.EndPage(1));
  EXPECT_FALSE(repeats.EndPage(2));  // two empty pages are no loop
  repeats.Row("1,A,");
  EXPECT_FALSE(repeats.EndPage(3));
  repeats.Reset();
  repeats.Row("1,A,");
  EXPECT_FALSE(repeats.EndPage(4));
}

}  // namespace
