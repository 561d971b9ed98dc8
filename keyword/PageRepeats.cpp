/*
 * Compares the rows saved since the last EndPage with those of the page before, then moves them
 * into its place.
 */
#include "keyword/PageRepeats.h"

namespace run {

std::optional<int> PageRepeats::EndPage(int page) {
  const bool same = !current_.empty() && current_ == previous_;
  const int before = previousPage_;
  previous_ = std::move(current_);
  current_.clear();
  previousPage_ = page;
  if (same) return before;
  return std::nullopt;
}

void PageRepeats::Reset() {
  previous_.clear();
  current_.clear();
  previousPage_ = 0;
}

}  // namespace run
