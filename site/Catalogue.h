// The demo site's files: a fixed list that every run of every build produces
// identically, so that tests can name the exact rows a search must yield.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace site {

struct Item {
  int number = 0;        // 1..N, also the catalogue order
  std::string title;     // UTF-8; never holds "," "<" ">" or quotes, may hold "&"
  std::string sizeText;  // digits with thousands separators, e.g. "1,234"
  std::string unit;      // "MB" or "KB"
  std::string date;      // "yyyy-mm-dd"
};

class Catalogue {
 public:
  static constexpr int kDefaultCount = 600;
  // Files uploaded after the catalogue, numbered on from it, every one of
  // them an episode of the drama users search for most ("꽃남"): a site that
  // lists some of them has new rows for that keyword.
  static constexpr int kUploads = 10;

  // Builds the items with a fixed generator: the same count gives the same
  // items on every platform and standard library.
  explicit Catalogue(int count = kDefaultCount);

  const std::vector<Item>& items() const { return items_; }

  // Items whose title contains the keyword (UTF-8 substring, case-sensitive),
  // in catalogue order. An empty keyword matches every item.
  std::vector<Item> Search(const std::string& keywordUtf8) const;

  // Positions in items() of the matching items, for callers that page through
  // them without copying.
  std::vector<std::size_t> SearchIndexes(const std::string& keywordUtf8) const;

  // The uploads, oldest first.
  const std::vector<Item>& uploads() const { return uploads_; }
  // What a search lists while the first `uploads` uploads are on the site:
  // those that match, newest first, then the matching items as Search gives
  // them, less the first `takedowns` of those (taken down). The items stay as
  // they were; their places move.
  std::vector<const Item*> Listing(const std::string& keywordUtf8, int uploads,
                                   int takedowns = 0) const;
  std::vector<Item> Search(const std::string& keywordUtf8, int uploads) const;

  // The line the harvester writes to its result file for the item's row, in
  // UTF-8 and without the line end. The row is
  //   <td><input type=checkbox ...></td><td>N</td><td><a ...>TITLE</a></td>
  //   <td>1,234&nbsp;MB</td><td>2009-04-04</td>
  // and the tool drops the check-box cell, keeps the link's text, upper-cases
  // ASCII letters, turns "&nbsp;" into a space, removes commas and ends every
  // cell with ",". It decodes no other character reference, so a title's "&"
  // (served as "&amp;") comes out as "&AMP;". Example:
  //   "123,꽃남 OST VOL.1,1234 MB,2009-04-04,"
  static std::string ExpectedResultLine(const Item& item);

 private:
  std::vector<Item> items_;
  std::vector<Item> uploads_;
};

// The item's size cell as served: "1,234&nbsp;MB".
std::string SizeCellHtml(const Item& item);

}  // namespace site
