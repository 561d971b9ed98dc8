// The result pages of zorvik/search.jsp: rows, paging by offset, the "다음"
// cell, the page-size menu, odd parameters and the pop-up.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <vector>

#include "site_test_client.h"

namespace {

using site_test::Page;
using site_test::SiteTest;

// Reads the result pages as a user would, by picking row numbers and the "다음" address out of the
// HTML, and compares them with what the catalogue returns directly. RowNumbers and NextTarget
// depend on the exact markup, so a change to the page's rows or cells has to be made here as well.
// SitePaging logs in before each test and keeps the cookie for Search and Fetch. The walk tests
// feed each page's next address into the following request; the others ask for single pages by
// offset, size or keyword.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t pos = text.find(part); pos != std::string::npos;
       pos = text.find(part, pos + 1)) {
    ++n;
  }
  return n;
}

std::vector<int> RowNumbers(const std::string& html) {
  static const std::regex row(
      R"re(<tr><td><input type="checkbox" name="chk" value="(\d+)"></td>)re");
  std::vector<int> numbers;
  for (std::sregex_iterator it(html.begin(), html.end(), row), end; it != end; ++it) {
    numbers.push_back(std::stoi((*it)[1]));
  }
  return numbers;
}

// The address the "다음" cell's click loads, with the size "rc" holds then.
std::string NextTarget(const std::string& html, int rc) {
  // The first group ends before the size, because the click handler appends the value of the "rc"
  // menu itself.
  static const std::regex next(
      R"re(<td class="btn" onclick="location.href = '(search\.jsp\?qry=[^']*)&amp;rc=' \+ document\.getElementsByName\('rc'\)\[0\]\.value">다음</td>)re");
  std::smatch m;
  // Empty means that no such cell was found, which ends a walk. The walk counts ">다음<" separately,
  // so a cell whose markup has changed is not mistaken for the last page.
  if (!std::regex_search(html, m, next)) return "";
  // Undoes the escaping as a browser does with an attribute. With rc 20,
  // "search.jsp?qry=x&amp;start=10" becomes "/zorvik/search.jsp?qry=x&start=10&rc=20".
  return "/zorvik/" + std::regex_replace(m[1].str(), std::regex("&amp;"), "&") +
         "&rc=" + std::to_string(rc);
}

// A form on an EUC-KR page sends its text in that encoding, so 꽃남 goes out as %B2%C9%B3%B2.
std::string QueryFor(const std::string& keywordUtf8) {
  return site::PercentEncode(site::Utf8ToCp949(keywordUtf8));
}

class SitePaging : public SiteTest {
 protected:
  void SetUp() override { cookie_ = LoginCookie(); }
  Page Search(const std::string& query) { return Fetch("/zorvik/search.jsp?" + query, cookie_); }
  std::string cookie_;
};

struct Walk {
  const char* name;
  std::string keyword;
  std::vector<int> sizes;  // the value of "rc" at each click, repeating
};
void PrintTo(const Walk& c, std::ostream* os) {
  *os << c.name;
}

class SitePagingWalk : public SitePaging, public ::testing::WithParamInterface<Walk> {};

TEST_P(SitePagingWalk, ListsEveryMatchOnceInCatalogueOrder) {
  const Walk& walk = GetParam();
  std::vector<int> expected;
  for (const site::Item& item : Site().catalogue().Search(walk.keyword)) {
    expected.push_back(item.number);
  }
  ASSERT_GT(expected.size(), 40u) << "the walk needs several pages";

  std::vector<int> seen;
  // No size is given here, so the first page has the default 10 rows.
  std::string target = "/zorvik/search.jsp?qry=" + QueryFor(walk.keyword);
  for (std::size_t click = 0; !target.empty(); ++click) {
    // While pages bring at least one new row each, there cannot be more pages than matches. This
    // cuts off a next address that leads round in circles.
    ASSERT_LT(click, expected.size()) << "paging does not end";
    const Page page = Fetch(target, cookie_);
    ASSERT_EQ(page.status, 200) << target;
    const std::vector<int> rows = RowNumbers(page.text);
    seen.insert(seen.end(), rows.begin(), rows.end());
    // The sizes repeat when the clicks outnumber them. With {20, 10, 50, 20} the pages start at
    // offsets 0, 10, 30, 40 and 90, as each size belongs to the page loaded by that click.
    target = NextTarget(page.text, walk.sizes[click % walk.sizes.size()]);
    // The cell is there, bare, exactly while items remain.
    EXPECT_EQ(Count(page.text, ">다음<"), seen.size() < expected.size() ? 1 : 0) << target;
  }
  // Comparing the whole lists catches rows that are skipped, repeated or out of order where page
  // sizes change.
  EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SitePagingWalk,
    // The first page always has 10 rows; the sizes apply from the first click.
    ::testing::Values(Walk{"Tens", "꽃남", {10}}, Walk{"Twenties", "꽃남", {20}},
                      Walk{"Fifties", "꽃남", {50}}, Walk{"Alternating", "꽃남", {10, 20}},
                      Walk{"Mixed", "꽃남", {20, 10, 50, 20}}, Walk{"Single", "꽃남", {1}},
                      Walk{"Everything", "", {50, 200}}, Walk{"LatinLowerCase", "x", {20}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SitePaging, RowsCarryTheDocumentedCells) {
  const auto items = Site().catalogue().Search("꽃남");
  // Offsets count from 0, so start=3 with rc=2 gives items[3] and items[4], the fourth and fifth
  // match. A size of 2 is accepted although the menu does not offer it.
  const Page page = Search("qry=" + QueryFor("꽃남") + "&start=3&rc=2");
  ASSERT_EQ(RowNumbers(page.text), (std::vector<int>{items[3].number, items[4].number}));
  const site::Item& item = items[3];
  const std::string n = std::to_string(item.number);
  // The row is compared as one string, so cell order, classes and escaping are all fixed by this
  // test.
  const std::string row = "<tr><td><input type=\"checkbox\" name=\"chk\" value=\"" + n +
                          "\"></td><td class=\"num\">" + n + "</td><td><a href=\"view.jsp?id=" + n +
                          "\">" + site::HtmlEscape(item.title) + "</a></td><td class=\"size\">" +
                          item.sizeText + "&nbsp;" + item.unit + "</td><td class=\"date\">" +
                          item.date + "</td></tr>";
  EXPECT_EQ(Count(page.text, row), 1) << row;
  EXPECT_EQ(Count(page.text, "<th>번호</th><th>제목</th><th>용량</th><th>날짜</th>"), 1);
  // The result table sits inside the cell of one layout table.
  EXPECT_EQ(Count(page.text, "<table class=\"layout\""), 1);
  EXPECT_LT(page.text.find("<table class=\"layout\""), page.text.find("<table class=\"list\">"));
}

TEST_F(SitePaging, TitlesWithAmpersandAreEscaped) {
  const Page page = Search("qry=" + QueryFor("&") + "&rc=50");
  const std::vector<int> rows = RowNumbers(page.text);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(Count(page.text, "Tom & Jerry"), 0);
  // At least one escaped ampersand per row: "greater than rows - 1" is "at least rows".
  EXPECT_GT(Count(page.text, "&amp;"), static_cast<int>(rows.size()) - 1);
}

// One query and the page it must give. The selected size is checked apart from the row count,
// since a page past the end has no rows but still shows its size in the menu.
struct Params {
  const char* name;
  std::string query;  // after "qry=" (an empty keyword matches every item)
  int firstIndex;     // position in the catalogue of the first row, -1: no rows
  int rows;
  int selectedSize;
};
void PrintTo(const Params& c, std::ostream* os) {
  *os << c.name;
}

class SitePagingParams : public SitePaging, public ::testing::WithParamInterface<Params> {};

TEST_P(SitePagingParams, ReadsOrIgnoresTheParameters) {
  const Params& c = GetParam();
  const Page page = Search("qry=" + c.query);
  ASSERT_EQ(page.status, 200);
  const std::vector<int> rows = RowNumbers(page.text);
  ASSERT_EQ(static_cast<int>(rows.size()), c.rows);
  // With no rows, front() would have nothing to return and firstIndex is -1, which is no position
  // in the catalogue.
  if (c.rows > 0) {
    EXPECT_EQ(rows.front(), Site().catalogue().items()[c.firstIndex].number);
  }
  const std::string selected = "<option value=\"" + std::to_string(c.selectedSize) + "\" selected>";
  // A size outside the usual menu, such as 200, must still appear as the selected option, next to
  // 10, 20 and 50.
  EXPECT_EQ(Count(page.text, selected), 1);
  for (const char* offered : {"\"10\"", "\"20\"", "\"50\""}) {
    EXPECT_EQ(Count(page.text, std::string("<option value=") + offered), 1);
  }
}

// Pages count from 1, so page=3 with rc=20 starts at (3 - 1) * 20 = 40. Sizes are taken up to 200,
// and a bad one falls back to 10. The huge start does not fit in 64 bits and is ignored like text,
// giving the first page, whereas 100000 is a readable offset past the end and gives no rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, SitePagingParams,
    ::testing::Values(Params{"Defaults", "", 0, 10, 10},
                      Params{"Offset", "&start=15&rc=20", 15, 20, 20},
                      Params{"PageNumber", "&page=3&rc=20", 40, 20, 20},
                      Params{"StartWinsOverPage", "&start=5&page=3", 5, 10, 10},
                      Params{"BenchmarkSize", "&rc=200", 0, 200, 200},
                      Params{"SizeTooLarge", "&rc=201", 0, 10, 10},
                      Params{"SizeZero", "&rc=0", 0, 10, 10},
                      Params{"SizeNegative", "&rc=-20", 0, 10, 10},
                      Params{"SizeNotANumber", "&rc=2x0", 0, 10, 10},
                      Params{"StartNegative", "&start=-10", 0, 10, 10},
                      Params{"StartNotANumber", "&start=abc&page=zz", 0, 10, 10},
                      Params{"StartHuge", "&start=99999999999999999999", 0, 10, 10},
                      Params{"StartPastTheEnd", "&start=100000", -1, 0, 10},
                      Params{"PageZero", "&page=0", 0, 10, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SitePaging, LastPageHasPreviousButNoNext) {
  const std::size_t total = Site().catalogue().Search("꽃남").size();
  // Starting three before the end leaves three rows for a page of ten, so nothing remains to page
  // on to.
  const Page page = Search("qry=" + QueryFor("꽃남") + "&start=" + std::to_string(total - 3));
  EXPECT_EQ(RowNumbers(page.text).size(), 3u);
  EXPECT_EQ(Count(page.text, ">다음<"), 0);
  EXPECT_EQ(Count(page.text, ">이전<"), 1);
  EXPECT_EQ(Count(Search("qry=" + QueryFor("꽃남")).text, ">이전<"), 0);
}

// A larger catalogue for long runs pages on past the default 600 items.
TEST(SitePagingLargeCatalogue, ServesEveryItemOfTheChosenCount) {
  const auto [user, password] = site::DemoSite::GenerateAccount();
  site::DemoSiteOptions options;
  options.userId = user;
  options.password = password;
  options.items = 1234;
  site::DemoSite big(options);
  ASSERT_TRUE(big.Start()) << big.error();
  ASSERT_EQ(big.catalogue().items().size(), 1234u);

  httplib::Client client("127.0.0.1", big.port());
  // This site has its own account, so the test logs in by hand. Generated names and passwords are
  // letters and digits only and need no percent-encoding in the form body.
  const auto login = client.Post("/login.jsp", "userid=" + user + "&passwd=" + password,
                                 "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  // Keeps "SID=" and the 32 digits, 4 + 32 = 36 characters, and drops the attributes, which a
  // client does not send back.
  const std::string cookie = login->get_header_value("Set-Cookie").substr(0, 36);
  // Item numbers start at 1, so offset 1224 is item 1225. Twenty rows are asked for, but only 1234
  // - 1224 = 10 are left.
  const auto last = client.Get("/zorvik/search.jsp?qry=&start=1224&rc=20",
                               {{"Cookie", cookie}, {"Accept-Encoding", "identity"}});
  ASSERT_TRUE(last);
  const std::string html = site::Cp949ToUtf8(last->body).value_or("");
  const std::vector<int> expected = {1225, 1226, 1227, 1228, 1229, 1230, 1231, 1232, 1233, 1234};
  EXPECT_EQ(RowNumbers(html), expected);
  EXPECT_EQ(Count(html, ">다음<"), 0);
}

TEST_F(SitePaging, OnlyTheFirstPageOpensThePopup) {
  const std::string popup = "window.open('/popup/notice.jsp','notice','width=300,height=200')";
  EXPECT_EQ(Count(Search("qry=" + QueryFor("꽃남")).text, popup), 1);
  EXPECT_EQ(Count(Search("qry=" + QueryFor("꽃남") + "&start=10").text, popup), 0);
  const Page notice = Fetch("/popup/notice.jsp");
  EXPECT_EQ(notice.status, 200);
  EXPECT_EQ(Count(notice.text, "공지사항"), 2);
}

TEST_F(SitePaging, KeywordInUtf8OrCp949FindsTheSameRows) {
  const std::string cp949 = Search("qry=%B2%C9%B3%B2&rc=20").text;       // 꽃남 from our form
  const std::string utf8 = Search("qry=%EA%BD%83%EB%82%A8&rc=20").text;  // 꽃남 typed in an address
  // Without this check, two pages with no rows would count as equal.
  ASSERT_EQ(RowNumbers(cp949).size(), 20u);
  EXPECT_EQ(RowNumbers(cp949), RowNumbers(utf8));
  // The next page's address carries the keyword as our own form would.
  for (const std::string& page : {cp949, utf8}) {
    // Whichever encoding came in, the address is written in CP949, and it starts at 20 because
    // this page showed 20 rows.
    EXPECT_EQ(Count(page, "search.jsp?qry=%B2%C9%B3%B2&amp;start=20&amp;rc="), 1);
  }
}

TEST_F(SitePaging, OddKeywordsStillGiveAPage) {
  std::string longKeyword;
  for (int i = 0; i < 1200; ++i) longKeyword += "\xB0\xA1";  // 가 in CP949: a 7 kB address
  // The length given with "\0a" keeps the zero byte, at which a plain literal would end. The long
  // keyword is 1200 * 2 bytes, 7200 characters once percent-encoded.
  const std::vector<std::string> keywords = {
      longKeyword,           "<script>alert(1)</script>", "\xFF\xFE\xB2", "\"'&>",
      std::string("\0a", 2), "\xF0\x9F\x98\x80",  // U+1F600, which CP949 cannot hold
  };
  for (const std::string& keyword : keywords) {
    const Page page = Search("qry=" + site::PercentEncode(keyword));
    EXPECT_EQ(page.status, 200) << keyword;
    ASSERT_FALSE(page.text.empty()) << keyword;
    // Exactly one closing tag shows that the page was neither cut short by the keyword nor
    // replaced by an empty answer.
    EXPECT_EQ(Count(page.text, "</html>"), 1) << keyword;
    // Echoed into the search box, escaped, as far as the page's code page allows.
    const std::string echoed =
        site::Cp949ToUtf8(site::Utf8ToCp949(site::HtmlEscape(site::DecodeFormText(keyword))))
            .value_or("?");
    // The expected text goes through decoding, escaping and CP949 and back, so a character the
    // code page lacks is compared in its replaced form.
    EXPECT_EQ(Count(page.text, "value=\"" + echoed + "\">"), 1) << keyword;
  }
  EXPECT_EQ(Count(Search("qry=" + site::PercentEncode(keywords[1])).text, "<script>alert"), 0);
}

TEST_F(SitePaging, AddressTooLongForTheServerGetsAnErrorPage) {
  // The limit lies between this address and the 7 kB one above, which must still be served.
  const Page page = Search("qry=" + std::string(9000, 'a'));
  EXPECT_EQ(page.status, 414);
  EXPECT_EQ(page.contentType, "text/html; charset=euc-kr");
  // An ordinary request must still work after the refusal.
  EXPECT_EQ(Search("qry=a").status, 200);
}

}  // namespace
