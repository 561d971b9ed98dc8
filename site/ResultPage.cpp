// zorvik/search.jsp: one page of the items matching the keyword.
//
// Pages are cut by item offset ("start") rather than by page number, so that
// the page size can change between pages (the harvester sets "rc" to 20 on
// every page it reads, after the first page came with 10) and all pages
// together still list every match exactly once, in catalogue order.
#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "site/Encoding.h"
#include "site/Pages.h"

namespace site {
namespace {

constexpr std::array<int, 3> kMenuSizes = {10, 20, 50};
// Offsets beyond any catalogue; the cap keeps the arithmetic in range.
constexpr long long kMaxStart = 1'000'000'000;

constexpr std::string_view kResultScript = R"(function qrychk() {
  document.srchForm.submit();
}
function chkAll(box) {
  var list = document.getElementsByName('chk');
  for (var i = 0; i < list.length; i++) list[i].checked = box.checked;
})";

// How a result page asks for a new window: the script its body runs on
// load, and the element that script uses, if any.
struct PopupAsk {
  std::string_view onload;
  std::string_view element;
};

PopupAsk AskForPopup(PopupKind kind, bool firstPage) {
  constexpr PopupAsk open{"window.open('/popup/notice.jsp','notice','width=300,height=200')", ""};
  switch (kind) {
    case PopupKind::kNotice:
      return firstPage ? open : PopupAsk{};
    case PopupKind::kOpen:
      return open;
    case PopupKind::kLink:
      return {"document.getElementById('notice').click()",
              "<a id=\"notice\" href=\"/popup/notice.jsp\" target=\"_blank\"></a>\n"};
    case PopupKind::kForm:
      return {"document.noticeForm.submit()",
              "<form name=\"noticeForm\" method=\"get\" action=\"/popup/notice.jsp\" "
              "target=\"_blank\"></form>\n"};
    case PopupKind::kChain:
      return {"window.open('/popup/chain.jsp','chain','width=300,height=200')", ""};
  }
  return {};
}

// A whole number written with digits only; nothing for a sign, blanks, other
// characters or more than nine digits.
std::optional<long long> ParseWhole(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (text.front() == '-' || text.front() == '+') return std::nullopt;
  return value;
}

std::string SizeMenu(int current) {
  std::vector<int> sizes(kMenuSizes.begin(), kMenuSizes.end());
  if (std::find(sizes.begin(), sizes.end(), current) == sizes.end()) {
    sizes.insert(std::upper_bound(sizes.begin(), sizes.end(), current), current);
  }
  std::string html = "목록수 <select name=\"rc\">";
  for (const int size : sizes) {
    html += "<option value=\"" + std::to_string(size) + "\"" +
            (size == current ? " selected" : "") + ">" + std::to_string(size) + "개</option>";
  }
  return html + "</select>";
}

std::string ItemRow(const Item& item) {
  const std::string number = std::to_string(item.number);
  return "<tr><td><input type=\"checkbox\" name=\"chk\" value=\"" + number +
         "\"></td><td class=\"num\">" + number + "</td><td><a href=\"view.jsp?id=" + number +
         "\">" + HtmlEscape(item.title) + "</a></td><td class=\"size\">" + SizeCellHtml(item) +
         "</td><td class=\"date\">" + item.date + "</td></tr>\n";
}

// A paging cell. Its content stays exactly the bare word: the harvester finds
// the next-page cell by comparing its inner HTML with "다음".
std::string PagingCell(std::string_view label, const std::string& encodedKeyword, long long start) {
  return "<td class=\"btn\" onclick=\"location.href = 'search.jsp?qry=" + encodedKeyword +
         "&amp;start=" + std::to_string(start) +
         "&amp;rc=' + document.getElementsByName('rc')[0].value\">" + std::string(label) + "</td>";
}

}  // namespace

ResultQuery ParseResultQuery(std::string_view qry, std::string_view start, std::string_view page,
                             std::string_view rc) {
  ResultQuery query;
  query.keyword = DecodeFormText(qry);
  if (const auto size = ParseWhole(rc); size && *size >= 1 && *size <= kMaxPageSize) {
    query.size = static_cast<int>(*size);
  }
  if (const auto offset = ParseWhole(start)) {
    query.start = static_cast<int>(*offset);
  } else if (const auto number = ParseWhole(page); number && *number >= 1) {
    query.start = static_cast<int>(std::min((*number - 1) * query.size, kMaxStart));
  }
  return query;
}

std::string ResultPage(const ResultQuery& query, const Catalogue& catalogue, bool nextRepeats,
                       PopupKind popups, bool searchForm, int uploads, int takedowns) {
  const std::vector<const Item*> found = catalogue.Listing(query.keyword, uploads, takedowns);
  const long long total = static_cast<long long>(found.size());
  const long long first = std::min<long long>(query.start, total);
  const long long last =
      std::min<long long>(static_cast<long long>(query.start) + query.size, total);
  const std::string keywordHtml = HtmlEscape(query.keyword);
  const std::string encodedKeyword = PercentEncode(Utf8ToCp949(query.keyword));

  std::string html = PageHead(std::string(kSiteName) + " - 검색결과", kResultScript);
  html.reserve(html.size() + 2048 + static_cast<std::size_t>(last - first) * 256);
  // The first page greets with the notice window, as the real site does; the
  // harvester has to refuse it.
  const PopupAsk popup = AskForPopup(popups, query.start == 0);
  html +=
      popup.onload.empty() ? "<body>\n" : "<body onload=\"" + std::string(popup.onload) + "\">\n";
  html += popup.element;
  if (searchForm) {
    html +=
        "<div class=\"box\">\n<form name=\"srchForm\" method=\"get\" action=\"search.jsp\" "
        "onsubmit=\"qrychk(); return false;\">\n검색어 <input type=\"text\" name=\"qry\" "
        "size=\"30\" maxlength=\"100\" value=\"" +
        keywordHtml +
        "\">\n<a href=\"javascript:qrychk();\"><img src=\"../img/search_bt_03.gif\" width=\"40\" "
        "height=\"20\" border=\"0\" alt=\"검색\" align=\"absmiddle\"></a>\n"
        "<a href=\"../main.jsp\" style=\"margin-left:12px;\">처음으로</a>\n</form>\n</div>\n";
  } else {
    html += "<div class=\"box\"><a href=\"../main.jsp\">처음으로</a></div>\n";
  }

  html +=
      "<table class=\"layout\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">\n<tr><td>'<b>" +
      keywordHtml + "</b>' 검색결과 <b>" + std::to_string(total) +
      "</b>건</td><td align=\"right\">" + SizeMenu(query.size) + "</td></tr>\n";
  html +=
      "<tr><td colspan=\"2\">\n<table class=\"list\">\n<tr><th><input type=\"checkbox\" "
      "onclick=\"chkAll(this)\"></th><th>번호</th><th>제목</th><th>용량</th><th>날짜</th></tr>\n";
  for (long long i = first; i < last; ++i) html += ItemRow(*found[i]);
  if (total == 0) {
    html += "<tr><td colspan=\"5\" align=\"center\">검색 결과가 없습니다.</td></tr>\n";
  }
  html += "</table>\n<table class=\"paging\"><tr>";
  if (query.start > 0) {
    html += PagingCell("이전", encodedKeyword, std::max<long long>(0, query.start - query.size));
  }
  html += "<td class=\"info\">전체 " + std::to_string(total) + "건";
  if (last > first) html += " 중 " + std::to_string(first + 1) + "-" + std::to_string(last);
  html += "</td>";
  if (last < total) html += PagingCell("다음", encodedKeyword, nextRepeats ? query.start : last);
  html += "</tr></table>\n</td></tr>\n</table>\n</body>\n</html>\n";
  return html;
}

}  // namespace site
