// The answer of a page reading (js/materialize.js) taken apart: what the
// element handles of one document read from, indexed by element position.
//
// The answer is an array: a JSON description first, then the markup of every
// TD and TH in document order, each a value of its own so that the markup is
// escaped once on its way. The description holds the distinct tag names (d),
// per element its tag as an index into them (t) and its depth in the tree
// (p), the names of fields (n) and the rows of tables (r). t and p travel as
// one character per element, '0' upwards with the backslash skipped (it would
// travel escaped), or as a plain array when a number did not fit.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace browser::cdp {

using Json = nlohmann::json;

struct ElementData {
  std::vector<std::string> kinds;              // the distinct tag names, as the page spells them
  std::vector<std::string> upperKinds;         // the same in upper case, for the facet tests
  std::vector<std::uint32_t> kindOf;           // per element, into kinds
  std::unordered_map<int, std::string> names;  // INPUT, SELECT
  std::unordered_map<int, std::string> cellHtml;
  std::unordered_map<int, std::vector<int>> rows;   // TABLE
  std::unordered_map<int, std::vector<int>> cells;  // TR: its TD and TH children
};

// Takes `answer` apart (its strings are moved out, not copied). An answer
// that is not of this shape reads as a document without elements.
ElementData ReadElementData(Json& answer);

// A list of small numbers in the compact form, or a plain array.
std::vector<std::uint32_t> ReadCompact(const Json& list);

// ASCII letters to upper case; tag names are compared this way.
std::string UpperAscii(std::string text);

// Reads a flat [index, value, index, value, ...] list; a pair whose index is
// not an integer is skipped, a value of the wrong kind reads as empty.
template <class T>
void ReadPairs(Json& list, std::unordered_map<int, T>& into) {
  if (!list.is_array()) return;
  into.reserve(list.size() / 2);
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
    if (!list[i].is_number_integer()) continue;
    const int index = list[i].get<int>();
    Json& value = list[i + 1];
    if constexpr (std::is_same_v<T, std::string>) {
      if (value.is_string()) into[index] = std::move(value.get_ref<std::string&>());
    } else {
      std::vector<int> indexes;
      if (value.is_array()) {
        indexes.reserve(value.size());
        for (const auto& v : value) {
          if (v.is_number_integer()) indexes.push_back(v.get<int>());
        }
      }
      into[index] = std::move(indexes);
    }
  }
}

}  // namespace browser::cdp
