// The demo site's fault modes: which result page answers 500, is cut short or
// loops, and the hostile "bad:" pages. Each case runs a site of its own, as
// the faults count result pages from the site's start.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <string>
#include <vector>

#include "site/DemoSite.h"
#include "site/Encoding.h"

namespace {

struct Fetched {
  bool complete = false;  // the client read the whole announced body
  int status = 0;
  std::string body;  // UTF-8 as far as it came
};

class FaultySite {
 public:
  explicit FaultySite(site::SiteFaults faults) {
    options_.userId = "fault-user";
    options_.password = "fault-password-1";
    options_.faults = faults;
    site_ = std::make_unique<site::DemoSite>(options_);
    EXPECT_TRUE(site_->Start()) << site_->error();
    httplib::Client client("127.0.0.1", site_->port());
    const auto login = client.Post("/login.jsp", "userid=fault-user&passwd=fault-password-1",
                                   "application/x-www-form-urlencoded");
    EXPECT_TRUE(login);
    if (login) cookie_ = login->get_header_value("Set-Cookie").substr(0, 36);
  }

  // One result page of the keyword, from `start`, 10 rows.
  Fetched Search(const std::string& keyword, int start) {
    httplib::Client client("127.0.0.1", site_->port());
    const std::string target =
        "/zorvik/search.jsp?qry=" + site::PercentEncode(site::Utf8ToCp949(keyword)) +
        "&start=" + std::to_string(start) + "&rc=10";
    Fetched f;
    std::string raw;
    const auto result = client.Get(
        target.c_str(), {{"Cookie", cookie_}, {"Accept-Encoding", "identity"}},
        [&](const httplib::Response& r) {
          f.status = r.status;
          return true;
        },
        [&](const char* data, std::size_t n) {
          raw.append(data, n);
          return true;
        });
    f.complete = static_cast<bool>(result);
    f.body = site::Cp949ToUtf8(raw).value_or(raw);
    return f;
  }

 private:
  site::DemoSiteOptions options_;
  std::unique_ptr<site::DemoSite> site_;
  std::string cookie_;
};

std::vector<int> RowNumbers(const std::string& html) {
  static const std::regex row(R"re(<input type="checkbox" name="chk" value="(\d+)")re");
  std::vector<int> numbers;
  for (std::sregex_iterator it(html.begin(), html.end(), row), end; it != end; ++it) {
    numbers.push_back(std::stoi((*it)[1]));
  }
  return numbers;
}

// The offset the "다음" cell asks for; -1 without one.
int NextStart(const std::string& html) {
  static const std::regex next(R"re(start=(\d+)&amp;rc=[^>]*>다음</td>)re");
  std::smatch m;
  return std::regex_search(html, m, next) ? std::stoi(m[1]) : -1;
}

const std::string kEvery = "";  // the empty keyword lists the whole catalogue

TEST(SiteFaults, ErrorFromPageTwoAnswers500FromTheSecondResultPageOn) {
  FaultySite site({.errorFromPage = 2});
  const Fetched first = site.Search(kEvery, 0);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(RowNumbers(first.body).size(), 10u);
  for (int start : {10, 0}) {  // counted by pages served, not by offset
    const Fetched later = site.Search(kEvery, start);
    EXPECT_TRUE(later.complete);
    EXPECT_EQ(later.status, 500);
    EXPECT_TRUE(RowNumbers(later.body).empty());
  }
}

TEST(SiteFaults, DropFromPageSendsWholeRowsOfTheFirstHalfThenCloses) {
  FaultySite site({.dropFromPage = 2});
  EXPECT_TRUE(site.Search(kEvery, 0).complete);
  const Fetched cut = site.Search(kEvery, 10);
  EXPECT_FALSE(cut.complete) << "the body came whole";
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(RowNumbers(cut.body), (std::vector<int>{11, 12, 13, 14, 15}));
  EXPECT_EQ(cut.body.find("</html>"), std::string::npos);
  EXPECT_EQ(cut.body.substr(cut.body.size() - 6), "</tr>\n");
}

TEST(SiteFaults, LoopFromPageTwoPointsTheNextCellBackAtItsOwnPage) {
  FaultySite site({.loopFromPage = 2});
  EXPECT_EQ(NextStart(site.Search(kEvery, 0).body), 10);
  for (int round = 0; round < 2; ++round) {
    const Fetched again = site.Search(kEvery, 10);
    EXPECT_EQ(NextStart(again.body), 10);
    EXPECT_EQ(RowNumbers(again.body).front(), 11);
  }
}

struct BadPageCase {
  const char* variant;
  std::string mustHold;  // text (UTF-8) the page must carry
  int tables;            // "<table" count
};

class BadPages : public ::testing::TestWithParam<BadPageCase> {};

TEST_P(BadPages, AreServedForTheirKeywordOnlyWhenSwitchedOn) {
  const BadPageCase& c = GetParam();
  const std::string keyword = "bad:" + std::string(c.variant);
  FaultySite on({.badPages = true});
  const Fetched bad = on.Search(keyword, 0);
  ASSERT_TRUE(bad.complete);
  EXPECT_EQ(bad.status, 200);
  EXPECT_NE(bad.body.find(c.mustHold), std::string::npos);
  int tables = 0;
  for (std::size_t at = bad.body.find("<table"); at != std::string::npos;
       at = bad.body.find("<table", at + 1)) {
    ++tables;
  }
  EXPECT_EQ(tables, c.tables);
  EXPECT_EQ(bad.body.find("다음"), std::string::npos);

  FaultySite off({});
  const Fetched plain = off.Search(keyword, 0);
  EXPECT_EQ(plain.body.find(c.mustHold), std::string::npos);
  EXPECT_NE(plain.body.find("검색 결과가 없습니다."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, BadPages,
    ::testing::Values(BadPageCase{"malformed", "<a href=\"view.jsp?id=4>delta", 1},
                      BadPageCase{"open-tag", "<td>open <b</td>", 1},
                      BadPageCase{"huge-cell", std::string(1 << 20, 'x'), 1},
                      BadPageCase{"10000-rows", "<td>10000</td><td>row 10000</td>", 1},
                      BadPageCase{"nested", "<td>10</td><td>level 10</td></tr></table>", 10},
                      BadPageCase{"surrogate-nul", std::string("raw\0nul", 7), 1}),
    [](const auto& info) {
      std::string name = info.param.variant;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

TEST(SiteFaults, UnknownBadVariantIsAnOrdinarySearch) {
  FaultySite on({.badPages = true});
  const Fetched page = on.Search("bad:nothing", 0);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("검색 결과가 없습니다."), std::string::npos);
}

}  // namespace
