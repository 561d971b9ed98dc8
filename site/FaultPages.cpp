// The hostile result pages of the "bad:" keywords, and the cut of a result
// page that the site drops mid-body. Each page is a bare result table with no
// paging cell, so a run harvests it once and rests.
#include <string>

#include "site/Faults.h"
#include "site/Pages.h"

namespace site {
namespace {

constexpr char kItemRowStart[] = "<tr><td><input type=\"checkbox\" name=\"chk\"";
constexpr int kManyRows = 10'000;
constexpr int kNestingDepth = 10;

std::string Wrap(std::string_view variant, const std::string& body) {
  return PageHead("bad page " + std::string(variant)) + "<body>\n" + body + "</body>\n</html>\n";
}

// Every row's end tags left out, a <b> and a <font> never closed, stray end
// tags, an unquoted attribute, no </table>; the last row's link opens an
// attribute quote that nothing closes, so the parser drops that tag and
// everything after it.
std::string Malformed() {
  return "<table class=list>\n"
         "<tr><th>번호<th>제목<th>용량\n"
         "<tr><td>1<td><b>alpha one<td>10 KB\n"
         "<tr><td class=num>2<td><font color=\"red\">beta</span><td>20 KB</font>\n"
         "<tr><td>3</div><td><span>gamma</p><td>30 KB</td></td></tr></tr>\n"
         "<tr><td>4<td><a href=\"view.jsp?id=4>delta<td>40 KB\n";
}

std::string OpenTag() {
  return "<table class=\"list\">\n"
         "<tr><td>1</td><td>open <b</td><td>10 KB</td></tr>\n"
         "<tr><td>2</td><td>after</td><td>20 KB</td></tr>\n"
         "</table>\n";
}

std::string ManyRows() {
  std::string html = "<table class=\"list\">\n";
  html.reserve(kManyRows * 48);
  for (int i = 1; i <= kManyRows; ++i) {
    const std::string n = std::to_string(i);
    html += "<tr><td>" + n + "</td><td>row " + n + "</td><td>1 KB</td></tr>\n";
  }
  return html + "</table>\n";
}

// Level 1 outermost; each level's row: its number, its name, and a cell
// holding the next level's table.
std::string Nested() {
  std::string open, close;
  for (int level = 1; level <= kNestingDepth; ++level) {
    const std::string n = std::to_string(level);
    open += "<table border=\"1\"><tr><td>" + n + "</td><td>level " + n + "</td>";
    if (level < kNestingDepth) open += "<td>";
    close = (level < kNestingDepth ? "</td>" : "") + std::string("</tr></table>") + close;
  }
  return open + close + "\n";
}

// A surrogate or a NUL by reference becomes U+FFFD in the parser; a raw NUL
// in text is dropped by it. A script can still put a lone surrogate into the
// text, which then has to cross the browser's protocol.
std::string SurrogateNul() {
  return "<table class=\"list\">\n"
         "<tr><td>1</td><td>sur&#xD800;rogate</td><td>n&#0;ul</td></tr>\n"
         "<tr><td>2</td><td>raw" +
         std::string(1, '\0') +
         "nul</td><td>2 KB</td></tr>\n"
         "<tr><td>3</td><td id=\"lone\">x</td><td>3 KB</td></tr>\n"
         "</table>\n"
         "<script>document.getElementById('lone').textContent = 'lo\\uD800ne';</script>\n";
}

}  // namespace

std::optional<std::string> BadResultPage(std::string_view keyword) {
  if (!keyword.starts_with(kBadKeywordPrefix)) return std::nullopt;
  const std::string_view variant = keyword.substr(kBadKeywordPrefix.size());
  if (variant == "malformed") return Wrap(variant, Malformed());
  if (variant == "open-tag") return Wrap(variant, OpenTag());
  if (variant == "huge-cell") {
    const HugeCellPage page = HugeCellParts(kDefaultHugeCellBytes);
    return page.before + std::string(page.cellBytes, 'x') + page.after;
  }
  if (variant == "10000-rows") return Wrap(variant, ManyRows());
  if (variant == "nested") return Wrap(variant, Nested());
  if (variant == "surrogate-nul") return Wrap(variant, SurrogateNul());
  return std::nullopt;
}

HugeCellPage HugeCellParts(std::size_t cellBytes) {
  // Wrapped around a mark that stands for the cell, then cut there. The cell
  // is hidden: laying out one line of hundreds of megabytes keeps the browser
  // busy for longer than any call may wait, and the harvest reads the cell's
  // markup, which hiding it leaves as it is.
  static constexpr std::string_view kCell = "\x01";
  const std::string page =
      Wrap("huge-cell", "<table class=\"list\">\n<tr><td>1</td><td style=\"display:none\">" +
                            std::string(kCell) +
                            "</td><td>1 KB</td></tr>\n<tr><td>2</td><td>after</td><td>2 "
                            "KB</td></tr>\n</table>\n");
  const std::size_t at = page.find(kCell);
  return {page.substr(0, at), cellBytes, page.substr(at + kCell.size())};
}

std::string FirstHalfOfRows(const std::string& page) {
  std::vector<std::size_t> rows;
  for (std::size_t at = page.find(kItemRowStart); at != std::string::npos;
       at = page.find(kItemRowStart, at + 1)) {
    rows.push_back(at);
  }
  if (rows.size() < 2) return page.substr(0, page.size() / 2);
  return page.substr(0, rows[(rows.size() + 1) / 2]);
}

}  // namespace site
