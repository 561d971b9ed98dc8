// Tells when a result page brought exactly the rows of the page before it: a
// site whose "다음" loads the same page again would otherwise be harvested
// over and over with nothing on the progress lines to show it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace run {

class PageRepeats {
 public:
  // A row saved from the page in hand.
  void Row(const std::string& row) { current_.push_back(row); }
  // Ends page `page`; returns the number of the page before it when both
  // brought the same rows in the same order (and at least one).
  std::optional<int> EndPage(int page);
  // A new keyword: its first page repeats nothing.
  void Reset();

 private:
  std::vector<std::string> previous_, current_;
  int previousPage_ = 0;
};

}  // namespace run
