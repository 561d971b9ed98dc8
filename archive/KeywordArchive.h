// What a keyword runner tells the archive: the keyword it starts, each row it
// saves or passes, each picture, each page's end and the keyword's end. The
// rows of a page are held until the page ends (or the keyword does, for a
// page cut short) and then go in together, in one transaction.
//
// It keeps the count of new rows a progress line shows: over the keyword,
// like the line's rows.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "archive/RunArchive.h"
#include "form/RowSink.h"
#include "summary/Report.h"

namespace archive {

class KeywordArchive {
 public:
  // The recorder of a runner of `run`, used on the runner's thread only:
  // `err` is that thread's stream, where what the archive says while serving
  // it goes. Both outlive it.
  KeywordArchive(RunArchive& run, std::ostream& err);

  // The keyword in hand, at `position` among the run's keywords.
  void Start(const std::string& keyword, int position);
  // A row of page `page` (from 1 within the keyword), read from `pageUrl`;
  // `saved`: written to Result.txt now rather than passed as written before.
  void Row(int page, const std::string& pageUrl, const SavedRow& row, bool saved);
  void Picture(int page, int table, const std::filesystem::path& file, const std::tm& takenUtc);
  // Page `page` was harvested: its rows go in.
  void PageEnded(int page);
  // Whatever is held goes in (a page cut short): before the keyword's end is
  // recorded anywhere else.
  void Flush();
  // The keyword's end: its new rows in the run, and its gone rows (or why
  // none can be told), go into `report`.
  void Ended(run::KeywordReport& report);

  // New rows among those saved in the keyword in hand.
  [[nodiscard]] int newInKeyword() const { return newInKeyword_; }

 private:
  RunArchive& run_;
  std::ostream& err_;
  std::int64_t search_ = 0;
  int pages_ = 0;
  std::vector<PageRow> held_;
  int newInKeyword_ = 0;
};

}  // namespace archive
