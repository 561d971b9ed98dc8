/*
 * Follows one keyword at a time and passes its rows on to the run's archive page by page. Start
 * clears the state and gets the search number that the later calls record under; Row only gathers,
 * and PageEnded, Flush or Ended sends what is held.
 */
#include "archive/KeywordArchive.h"

#include <algorithm>
#include <system_error>

#include "export/JsonlExport.h"
#include "util/Failpoint.h"

namespace archive {

KeywordArchive::KeywordArchive(RunArchive& run, std::ostream& err) : run_(run), err_(err) {}

void KeywordArchive::Start(const std::string& keyword, int position) {
  held_.clear();
  pages_ = 0;
  newInKeyword_ = 0;
  search_ = run_.Search(keyword, position, err_);
}

void KeywordArchive::Row(int page, const std::string& pageUrl, const SavedRow& row, bool saved) {
  held_.push_back(PageRow{page, row.ordinal, row.table, pageUrl, row.sCell, saved});
}

void KeywordArchive::Picture(int page, int table, const std::filesystem::path& file,
                             const std::tm& takenUtc) {
  const exports::Picture described = exports::DescribePicture(file, takenUtc);
  // Recorded whole: a report made from another folder finds it.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(described.file, ec);
  run_.RecordPicture(search_, page, table,
                     PictureRecord{ec ? described.file : absolute.lexically_normal(),
                                   described.takenUtc, described.sha256},
                     err_);
}

void KeywordArchive::PageEnded(int page) {
  // Raised only for a harvested page: if page 3 is cut short after 2 whole ones, its rows are
  // recorded with pages_ still 2.
  pages_ = std::max(pages_, page);
  Flush();
  util::Failpoint("page-archived");
}

void KeywordArchive::Flush() {
  if (held_.empty()) return;
  const int added = run_.RecordPage(search_, pages_, held_, err_);
  held_.clear();
  newInKeyword_ += added;
}

void KeywordArchive::Ended(run::KeywordReport& report) {
  // The order matters: rows left out would look gone, and TellGone needs the complete flag that
  // KeywordEnded stores.
  Flush();
  run_.KeywordEnded(search_, report, err_);
  report.newRows = run_.NewRows(report.keyword, err_);
  run_.TellGone(report, err_);
}

}  // namespace archive
