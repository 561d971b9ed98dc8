// The headings of a keyword's table. The harvest keeps only the rows that
// pass its row test, so the site's header row (번호, 제목, 용량, 날짜 on the
// demo site) is in no archive; what the archive holds is every value of
// every column. Each heading says what all the values of its column are: a
// number, a date, a size or text, never a name the site did not give; a
// column whose kind is repeated is told by its place ("text", "text 2").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace report {

class Columns {
 public:
  // One row's cells, as the report shows them.
  void Add(const std::vector<std::string>& cells);
  [[nodiscard]] std::size_t count() const { return kinds_.size(); }
  // A heading for each column; empty for a column that is empty in every row.
  [[nodiscard]] std::vector<std::string> Headings() const;

 private:
  // The kinds a column's values have all shown so far, as bits.
  std::vector<unsigned> kinds_;
  std::vector<bool> seen_;  // whether the column has a value that is not empty
};

}  // namespace report
