// The text rules of the result harvest for one table cell: whether the cell
// takes part in its row, and the field text it gives; and which field texts
// count as whole numbers (the row test).
#pragma once

#include <string_view>

#include "util/Text.h"

struct CellText {
  bool accepted = false;
  text::AnsiString text;  // the field text; empty when the cell is refused
};

// `html` is the cell's innerHTML in the code page. The cell is upper-cased
// (ASCII letters only), stripped of the tags FONT, B, DIV, STRONG, A, IMG and
// SPAN (and of every tag whose name begins with those), and refused when
// nothing is left, when markup still stands at its start, or when it holds a
// nested table, a drop-down list or an embedded object. An accepted cell's
// text is trimmed, has every "&NBSP;" turned into one space and every ","
// removed; it is not trimmed again.
CellText CleanCellText(std::string_view html);

// Whether the text converts to a 32-bit signed integer: leading spaces (and
// only spaces), then either an optional sign and decimal digits in
// -2147483648..2147483647, or one of the prefixes "$", "X", "x", "0X", "0x"
// and hexadecimal digits up to FFFFFFFF; nothing may follow.
bool IsIntegerText(std::string_view text);
