// How a fuzz input is read as the arguments of the cell text rules. The layout
// keeps seed files readable:
//   byte 0        field number for GetField: byte - '0' (so '0'..'9' give 0..9)
//   byte 1        length of the tag for RemoveTag: (byte - '0') & 15
//   next bytes    that tag
//   the rest      the text, e.g. a cell's markup or a row text
// The fuzz target and the unit tests that replay its corpus read it the same
// way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace fuzz {

struct TextRulesInput {
  int field = 0;
  std::string_view tag;
  std::string_view text;
};

// Nothing for an input of fewer than two bytes.
inline std::optional<TextRulesInput> ReadTextRulesInput(std::string_view input) {
  if (input.size() < 2) return std::nullopt;
  TextRulesInput read;
  read.field = static_cast<std::int8_t>(static_cast<std::uint8_t>(input[0] - '0'));
  const std::size_t tagLength = std::min<std::size_t>((input[1] - '0') & 15, input.size() - 2);
  read.tag = input.substr(2, tagLength);
  read.text = input.substr(2 + tagLength);
  return read;
}

}  // namespace fuzz
