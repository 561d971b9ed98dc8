// How far a keyword's search has come: the rows of each result page already
// in "Result.txt", the tables whose picture was taken, and the rows whose
// export lines are written. A run that goes over a page again (a page tried
// again, a new login, a resumed run) passes what is here instead of writing
// it twice.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace run {

// A keyword's pages, rows and pictures.
struct KeywordFigures {
  int pages = 0;
  int rows = 0;
  int snapshots = 0;

  friend bool operator==(const KeywordFigures&, const KeywordFigures&) = default;
};

// A table's picture as written to the keyword's folder.
struct WrittenPicture {
  std::string name;           // the file's name in the folder
  std::string sha256;         // of its bytes, lower-case hex
  std::int64_t takenUtc = 0;  // seconds since the epoch
};

struct KeywordProgress {
  // page (from 1) -> rows written: the first n of the page's saved rows.
  std::map<int, int> rows;
  // (page, table) whose picture was taken.
  std::set<std::pair<int, int>> pictures;
  // (page, table) whose picture was written but not yet put in the exports
  // when the run was cut off: a resumed run takes that file, if it still
  // holds those bytes, instead of a new picture.
  std::map<std::pair<int, int>, WrittenPicture> picturesWritten;
  // page -> rows whose export lines are complete (up to the last table whose
  // lines were written out).
  std::map<int, int> exported;
  bool ended = false;
  int exitCode = 0;
  // Its figures as recorded when it ended, where the rows are not recorded
  // one by one (a parallel run's journal records a keyword's merge only).
  std::optional<KeywordFigures> recorded;
  // The address of the last page with a row written: where a resumed search
  // goes on.
  std::string lastUrl;

  [[nodiscard]] bool RowWritten(int page, int ordinal) const { return Has(rows, page, ordinal); }
  [[nodiscard]] bool RowExported(int page, int ordinal) const {
    return Has(exported, page, ordinal);
  }
  [[nodiscard]] bool PictureTaken(int page, int table) const {
    return pictures.count({page, table}) > 0;
  }
  // The last page with a row written; 0 for none.
  [[nodiscard]] int lastPage() const { return rows.empty() ? 0 : rows.rbegin()->first; }
  [[nodiscard]] bool empty() const { return rows.empty() && pictures.empty(); }
  // What is done of the keyword: its pages with rows (the last one counted
  // only when `lastPageWhole`: a search that goes on harvests it again,
  // passing its rows), its rows and its pictures.
  [[nodiscard]] KeywordFigures Done(bool lastPageWhole) const {
    if (recorded) return *recorded;
    KeywordFigures done;
    done.pages = std::max(0, static_cast<int>(rows.size()) - (lastPageWhole ? 0 : 1));
    for (const auto& [page, count] : rows) done.rows += count;
    done.snapshots = static_cast<int>(pictures.size());
    return done;
  }

  void Wrote(int page, int ordinal) { Raise(rows, page, ordinal + 1); }
  void Exported(int page, int count) { Raise(exported, page, count); }

 private:
  static bool Has(const std::map<int, int>& counts, int page, int ordinal) {
    const auto it = counts.find(page);
    return it != counts.end() && ordinal < it->second;
  }
  static void Raise(std::map<int, int>& counts, int page, int count) {
    int& n = counts[page];
    if (count > n) n = count;
  }
};

}  // namespace run
