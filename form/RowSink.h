// What the harvest tells an observer about each row it saved, beside the
// row's line in "Result.txt".
#pragma once

#include <cstdint>

#include "util/Text.h"

struct SavedRow {
  // The row's line in "Result.txt" without its line end: every accepted cell
  // followed by ",", in the code page.
  text::AnsiString sCell;
  // 1-based position of the row's table among all tables of the page, in
  // document order (layout tables count).
  std::int32_t table = 0;
  // 1-based number of the result page among those this window harvested.
  int page = 0;
  // 0-based place of the row among the rows of its page that pass the row
  // test, in document order.
  int ordinal = 0;
  // The length of "Result.txt" once the row was appended; -1 when it was not
  // (a row passed because it was written before).
  std::int64_t resultLength = -1;
};
