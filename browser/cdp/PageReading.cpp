#include "browser/cdp/PageReading.h"

#include <algorithm>

namespace browser::cdp {

namespace {

// The cells of every row: the TD and TH children of each TR, in tree order.
// Elements come in tree order with their depth, so an element's parent is
// the last one seen one level up.
void FindCells(ElementData& data, const std::vector<std::uint32_t>& depths) {
  std::vector<int> ancestors;  // by depth, the open elements
  for (std::size_t i = 0; i < data.kindOf.size(); ++i) {
    const std::size_t depth = i < depths.size() ? depths[i] : 0;
    ancestors.resize(std::min(depth, ancestors.size()));
    const int parent = ancestors.empty() ? -1 : ancestors.back();
    const std::string& tag = data.upperKinds[data.kindOf[i]];
    if (tag == "TR") data.cells.try_emplace(static_cast<int>(i));
    if (parent >= 0 && (tag == "TD" || tag == "TH") &&
        data.upperKinds[data.kindOf[parent]] == "TR") {
      data.cells[parent].push_back(static_cast<int>(i));
    }
    ancestors.push_back(static_cast<int>(i));
  }
}

}  // namespace

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A list of small numbers as materialize.js sends it: one character each
// from '0' up, skipping the backslash, or a plain array when one did not fit.
std::vector<std::uint32_t> ReadCompact(const Json& list) {
  std::vector<std::uint32_t> numbers;
  if (list.is_string()) {
    const auto& text = list.get_ref<const std::string&>();
    numbers.reserve(text.size());
    for (unsigned char c : text) {
      numbers.push_back(c > '\\' ? c - '0' - 1u : c >= '0' ? c - '0' : 0u);
    }
  } else if (list.is_array()) {
    numbers.reserve(list.size());
    for (const auto& n : list)
      numbers.push_back(n.is_number_unsigned() ? n.get<std::uint32_t>() : 0);
  }
  return numbers;
}

// `answer` is materialize.js's: the description first, then the markup of
// every TD and TH in document order. Taken apart, not copied.
ElementData ReadElementData(Json& answer) {
  ElementData data;
  if (!answer.is_array() || answer.empty() || !answer[0].is_string()) return data;
  Json description = Json::parse(answer[0].get_ref<const std::string&>(), nullptr, false);
  if (!description.is_object()) return data;
  const auto field = [&](const char* name) -> Json& {
    auto it = description.find(name);
    return it != description.end() ? *it : description[name];
  };
  for (const auto& kind : field("d")) {
    data.kinds.push_back(kind.is_string() ? kind.get<std::string>() : std::string());
    data.upperKinds.push_back(UpperAscii(data.kinds.back()));
  }
  if (data.kinds.empty()) return data;
  data.kindOf = ReadCompact(field("t"));
  for (auto& kind : data.kindOf) {
    if (kind >= data.kinds.size()) kind = 0;
  }
  FindCells(data, ReadCompact(field("p")));
  ReadPairs(field("n"), data.names);
  ReadPairs(field("r"), data.rows);
  std::size_t next = 1;
  for (std::size_t i = 0; i < data.kindOf.size() && next < answer.size(); ++i) {
    const std::string& tag = data.upperKinds[data.kindOf[i]];
    if (tag != "TD" && tag != "TH") continue;
    Json& html = answer[next++];
    if (html.is_string()) {
      data.cellHtml.emplace(static_cast<int>(i), std::move(html.get_ref<std::string&>()));
    }
  }
  return data;
}

}  // namespace browser::cdp
