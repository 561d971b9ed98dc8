// RemoveTag's rule run the obvious way: search from the start and erase, pass
// after pass. Quadratic on a large cell, but plainly right: the tests and the
// fuzz target hold RemoveTag to it, and the benchmark shows what it costs.
#pragma once

#include <string>
#include <string_view>

namespace fakes {

inline std::string ReferenceRemoveTag(std::string s, std::string_view tag) {
  const std::string opening = "<" + std::string(tag);
  const std::string closing = "</" + std::string(tag);
  for (;;) {
    const std::size_t open = s.find(opening);
    if (open == std::string::npos) return s;
    const std::size_t openEnd = s.find('>', open);
    if (openEnd == std::string::npos) return s;
    s.erase(open, openEnd - open + 1);
    const std::size_t close = s.find(closing);
    if (close == std::string::npos) continue;
    const std::size_t closeEnd = s.find('>', close);
    if (closeEnd == std::string::npos) return s;
    s.erase(close, closeEnd - close + 1);
  }
}

}  // namespace fakes
