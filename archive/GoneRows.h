// Which rows were taken down: those that the last earlier search of the same
// keyword on the same site that went to its last page listed, and a search
// that went to its own last page no longer lists. Only a search that reached
// its end can prove an absence; one stopped, failed or cut short by
// --max-pages says why it cannot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/Sqlite.h"

namespace archive {

// A row as it was last seen, in the search compared with.
struct GoneRow {
  std::int64_t run = 0;
  int page = 0;
  int table = 0;
  int ordinal = 0;
  std::string pageUrl;
  std::string line;   // the bytes written to Result.txt then
  std::string cells;  // UTF-8
  // Empty when the table had no picture.
  std::string picturePath, pictureTaken, pictureSha256;
};

struct GoneOfSearch {
  bool known = false;  // false: the search cannot prove an absence
  std::string why;     // when not known
  // The run compared with; 0 when no earlier search went to its end (then
  // nothing is gone).
  std::int64_t sinceRun = 0;
  std::vector<GoneRow> rows;
};

// The gone rows of search `search`, in the order the search before listed
// them, each identity once. Throws ArchiveError as any read does.
GoneOfSearch GoneRowsOf(Database& db, std::int64_t search);

}  // namespace archive
