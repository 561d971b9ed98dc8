/*
 * Finds what a search no longer lists by setting it against an earlier one. GoneRowsOf first reads
 * the search itself, then picks the nearest earlier complete search of the same keyword and site,
 * and last asks for the rows whose identity the later search lacks. Each of the first two steps
 * can end the work early, and the answer then holds what was learnt so far.
 */
#include "archive/GoneRows.h"

namespace archive {
namespace {

// Why a search that did not go to its end proves nothing absent.
std::string WhyNotKnown(const std::optional<std::string>& outcome) {
  if (!outcome) return "the search has not ended";
  if (*outcome == "stopped") return "the search was stopped before its last page";
  if (*outcome == "failed") return "the search failed before its last page";
  return "the search did not reach its last page";
}

}  // namespace

GoneOfSearch GoneRowsOf(Database& db, std::int64_t search) {
  GoneOfSearch gone;
  Statement self(db,
                 "SELECT s.keyword, u.site, s.run, s.complete, s.outcome FROM searches s "
                 "JOIN runs u ON u.id = s.run WHERE s.id = ?1");
  self.Bind(1, search);
  if (!self.Step()) {
    gone.why = "the search is not in the archive";
    return gone;
  }
  const std::string keyword = self.Text(0);
  const std::string site = self.Text(1);
  const std::int64_t run = self.Int(2);
  // The complete flag decides here, not the outcome; WhyNotKnown only words the reason. Its last
  // sentence serves an outcome such as "done" on a search not marked complete.
  if (self.Int(3) == 0) {
    gone.why = WhyNotKnown(self.IsNull(4) ? std::nullopt : std::optional(self.Text(4)));
    return gone;
  }
  gone.known = true;
  // Incomplete searches and runs thrown away are passed over: with run 4 complete, run 5 stopped
  // and run 7 asked about, run 4 is the one compared with.
  Statement before(db,
                   "SELECT s.id, s.run FROM searches s JOIN runs u ON u.id = s.run "
                   "WHERE s.keyword = ?1 AND u.site = ?2 AND s.complete = 1 AND u.discarded = 0 "
                   "AND s.run < ?3 ORDER BY s.run DESC LIMIT 1");
  before.Bind(1, keyword).Bind(2, site).Bind(3, run);
  if (!before.Step()) return gone;
  const std::int64_t earlier = before.Int(0);
  gone.sinceRun = before.Int(1);
  // A row listed twice in the search before is one row gone.
  Statement rows(db,
                 "SELECT r.page, r.table_no, r.ordinal, r.page_url, r.line, i.cells, p.path, "
                 "p.taken, p.sha256 FROM rows r JOIN identities i ON i.id = r.identity "
                 "LEFT JOIN pictures p ON p.search = r.search AND p.page = r.page AND "
                 "p.table_no = r.table_no "
                 "WHERE r.search = ?1 "
                 "AND r.id = (SELECT min(f.id) FROM rows f WHERE f.search = ?1 AND "
                 "f.identity = r.identity) "
                 "AND NOT EXISTS (SELECT 1 FROM rows c WHERE c.search = ?2 AND "
                 "c.identity = r.identity) "
                 "ORDER BY r.page, r.ordinal");
  rows.Bind(1, earlier).Bind(2, search);
  // With identities A, B, A in the earlier search and B alone in the later, one row comes out: A,
  // at its first place.
  while (rows.Step()) {
    GoneRow row;
    row.run = gone.sinceRun;
    row.page = static_cast<int>(rows.Int(0));
    row.table = static_cast<int>(rows.Int(1));
    row.ordinal = static_cast<int>(rows.Int(2));
    row.pageUrl = rows.Text(3);
    row.line = rows.Text(4);
    row.cells = rows.Text(5);
    // A null path means that the join found no picture. The hash can be null beside a path, as
    // RecordPicture stores null for an empty one.
    if (!rows.IsNull(6)) {
      row.picturePath = rows.Text(6);
      row.pictureTaken = rows.Text(7);
      if (!rows.IsNull(8)) row.pictureSha256 = rows.Text(8);
    }
    gone.rows.push_back(std::move(row));
  }
  return gone;
}

}  // namespace archive
