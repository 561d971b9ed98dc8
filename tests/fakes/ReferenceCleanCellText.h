// CleanCellText written the plain way, with ReferenceRemoveTag in place of
// RemoveTag: upper-case, strip the seven tags one after the other, trim,
// refuse, then build the field text byte by byte. Slow on a large cell, but
// every step is in plain sight: the tests and the fuzz target hold
// CleanCellText to it byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "harvest/CellText.h"
#include "tests/fakes/ReferenceRemoveTag.h"
#include "util/Text.h"

namespace fakes {

inline CellText ReferenceCleanCellText(std::string_view html) {
  std::string u = text::AsciiUpper(html);
  for (std::string_view tag : {"FONT", "B", "DIV", "STRONG", "A", "IMG", "SPAN"}) {
    u = ReferenceRemoveTag(u, tag);
  }

  const std::string trimmed = text::Trim(u);
  if (trimmed.empty() || trimmed.front() == '<') return {};
  for (std::string_view markup : {"<TABLE", "<TBODY", "<OBJECT", "<SELECT"}) {
    if (trimmed.find(markup) != std::string::npos) return {};
  }

  CellText cell{true, {}};
  for (std::size_t i = 0; i < trimmed.size();) {
    if (std::string_view(trimmed).substr(i, 6) == "&NBSP;") {
      cell.text.push_back(' ');
      i += 6;
    } else {
      if (trimmed[i] != ',') cell.text.push_back(trimmed[i]);
      ++i;
    }
  }
  return cell;
}

}  // namespace fakes
