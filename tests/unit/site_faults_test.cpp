// The demo site's fault modes: which result page answers 500 or fails once,
// is cut short or loops, the hostile "bad:" pages, and sessions that end
// after a number of result pages. Each case runs a site of its own, as the
// faults count result pages from the site's start.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "site/DemoSite.h"
#include "site/Encoding.h"
#include "site/Pages.h"

namespace {

// What a client got, kept even when the transfer broke off. Status 0 means that no response header
// arrived, and complete stays false when the connection failed or the body ended early.
struct Fetched {
  bool complete = false;  // the client read the whole announced body
  int status = 0;
  std::optional<std::string> retryAfter;  // the header, when there was one
  std::string body;                       // UTF-8 as far as it came
};

// Runs a real DemoSite on the loopback address and talks to it over HTTP. The constructor logs in
// once and Search uses that session; tests that need more sessions call Login and pass the cookie
// to Get. Logging in takes no result page number, so a test's first Search is page 1.
class FaultySite {
 public:
  explicit FaultySite(site::SiteFaults faults) {
    options_.userId = "fault-user";
    options_.password = "fault-password-1";
    options_.faults = faults;
    site_ = std::make_unique<site::DemoSite>(options_);
    // The site has to be started before the login below, which asks it for its port. This is not
    // an ASSERT because GoogleTest's fatal checks return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(site_->Start()) << site_->error();
    cookie_ = Login();
  }

  // A new session: the Cookie header that carries it.
  std::string Login() {
    // Each request uses a client of its own, so no connection is carried over from one request to
    // the next.
    httplib::Client client("127.0.0.1", site_->port());
    const auto login = client.Post("/login.jsp", "userid=fault-user&passwd=fault-password-1",
                                   "application/x-www-form-urlencoded");
    EXPECT_TRUE(login);
    // Keeps the first 36 characters of Set-Cookie, which are sent back as they are, so this length
    // must change with the length of the cookie's name or id. A failed login gives "", and Get
    // then sends no Cookie header at all.
    return login ? login->get_header_value("Set-Cookie").substr(0, 36) : "";
  }

  // One result page of the keyword, from `start`, 10 rows, in the session of
  // the first login.
  // `readLimit`: how long the client reads the answer before it gives up.
  Fetched Search(const std::string& keyword, int start,
                 std::chrono::milliseconds readLimit = std::chrono::seconds(30)) {
    // The keyword travels as the site's own forms send it, in CP949 and then percent-encoded: 꽃남
    // becomes %B2%C9%B3%B2.
    return Get("/zorvik/search.jsp?qry=" + site::PercentEncode(site::Utf8ToCp949(keyword)) +
                   "&start=" + std::to_string(start) + "&rc=10",
               cookie_, readLimit);
  }

  Fetched Get(const std::string& target, const std::string& cookie,
              std::chrono::milliseconds readLimit = std::chrono::seconds(30)) {
    httplib::Client client("127.0.0.1", site_->port());
    // Checked only when a piece of the body arrives. A connection that falls silent is ended by
    // the client's own read timeout instead.
    const auto deadline = std::chrono::steady_clock::now() + readLimit;
    // Asks for the body uncompressed, so that the bytes collected are the page itself.
    httplib::Headers headers = {{"Accept-Encoding", "identity"}};
    // An empty cookie stands for a visitor without a session.
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    Fetched f;
    std::string raw;
    const auto result = client.Get(
        target.c_str(), headers,
        [&](const httplib::Response& r) {
          // Runs before any of the body is read, so the status and Retry-After are known even when
          // the body never completes.
          f.status = r.status;
          if (r.has_header("Retry-After")) f.retryAfter = r.get_header_value("Retry-After");
          return true;
        },
        [&](const char* data, std::size_t n) {
          raw.append(data, n);
          // Returning false cancels the transfer, which makes the result false and leaves complete
          // unset.
          return std::chrono::steady_clock::now() < deadline;
        });
    f.complete = static_cast<bool>(result);
    // Conversion is all or nothing: a body cut inside a two-byte character or holding invalid
    // bytes stays raw. Checks for ASCII markup work on either form.
    f.body = site::Cp949ToUtf8(raw).value_or(raw);
    return f;
  }

  const site::DemoSite& site() const { return *site_; }
  const std::string& cookie() const { return cookie_; }

 private:
  // Declared before site_, so the options are destroyed after the site.
  site::DemoSiteOptions options_;
  std::unique_ptr<site::DemoSite> site_;
  std::string cookie_;
};

// Reads the catalogue numbers from the row checkboxes, in page order. A page without rows gives an
// empty list, which is how the tests recognise error and login pages.
std::vector<int> RowNumbers(const std::string& html) {
  // The raw string needs the "re" delimiter, because the pattern itself contains a bracket
  // followed by a quote, which would end a plain one.
  static const std::regex row(R"re(<input type="checkbox" name="chk" value="(\d+)")re");
  std::vector<int> numbers;
  for (std::sregex_iterator it(html.begin(), html.end(), row), end; it != end; ++it) {
    numbers.push_back(std::stoi((*it)[1]));
  }
  return numbers;
}

// The offset the "다음" cell asks for; -1 without one.
int NextStart(const std::string& html) {
  // The ampersand is matched in its escaped form, as it stands in the page. The part after rc= may
  // not cross a '>', so the offset is taken from the tag directly before the label and not from an
  // earlier link.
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
    // Offset 0 answered 200 as the first page and must answer 500 as the third.
    EXPECT_EQ(later.status, 500);
    EXPECT_TRUE(RowNumbers(later.body).empty());
  }
}

TEST(SiteFaults, DropFromPageSendsWholeRowsOfTheFirstHalfThenCloses) {
  FaultySite site({.dropFromPage = 2});
  EXPECT_TRUE(site.Search(kEvery, 0).complete);
  const Fetched cut = site.Search(kEvery, 10);
  // The client was promised a longer body than it received.
  EXPECT_FALSE(cut.complete) << "the body came whole";
  EXPECT_EQ(cut.status, 200);
  // The second page would hold rows 11 to 20, so its first half is 11 to 15.
  EXPECT_EQ(RowNumbers(cut.body), (std::vector<int>{11, 12, 13, 14, 15}));
  EXPECT_EQ(cut.body.find("</html>"), std::string::npos);
  // The six characters at the end show that the cut falls after a whole row and not inside one.
  EXPECT_EQ(cut.body.substr(cut.body.size() - 6), "</tr>\n");
}

TEST(SiteFaults, LoopFromPageTwoPointsTheNextCellBackAtItsOwnPage) {
  FaultySite site({.loopFromPage = 2});
  EXPECT_EQ(NextStart(site.Search(kEvery, 0).body), 10);
  // Asking twice for offset 10 makes these the second and third pages served. Both point back to
  // 10, so a client that follows the cell would never move on.
  for (int round = 0; round < 2; ++round) {
    const Fetched again = site.Search(kEvery, 10);
    EXPECT_EQ(NextStart(again.body), 10);
    EXPECT_EQ(RowNumbers(again.body).front(), 11);
  }
}

// A batch's keywords each meet their own fault, whatever page the site is at,
// and the other keywords are served as usual.
TEST(SiteFaults, KeywordFaultsHitTheirKeywordOnly) {
  const std::string failing = "fails", stalling = "\xEA\xBD\x83\xEB\x82\xA8";  // 꽃남
  // Both faults are set on one site, which shows that they do not get in each other's way.
  FaultySite site({.errorKeywords = {failing}, .stallKeywords = {stalling}});
  for (int start : {0, 10}) {
    const Fetched error = site.Search(failing, start);
    EXPECT_TRUE(error.complete);
    EXPECT_EQ(error.status, 500);
  }
  // The stalled keyword's first page is whole; the next one never ends, with
  // its first rows sent.
  const Fetched first = site.Search(stalling, 0);
  EXPECT_TRUE(first.complete);
  EXPECT_EQ(RowNumbers(first.body).size(), 10u);
  const auto started = std::chrono::steady_clock::now();
  // The site would keep this answer open, so the client has to give up by itself after 700 ms.
  const Fetched stalled = site.Search(stalling, 10, std::chrono::milliseconds(700));
  EXPECT_FALSE(stalled.complete) << stalled.body;
  // Tells a stall from a dropped connection: had the site closed early, the read would have ended
  // sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(700));
  EXPECT_EQ(stalled.status, 200);
  // Half of the ten rows arrive before the stall.
  EXPECT_EQ(RowNumbers(stalled.body).size(), 5u);
  EXPECT_EQ(stalled.body.find("</html>"), std::string::npos);
  // Any other keyword, on any page.
  for (int start : {0, 10}) {
    // These requests come after the abandoned one, so they also show that a stalled answer does
    // not block the site for others.
    const Fetched plain = site.Search(kEvery, start);
    EXPECT_TRUE(plain.complete);
    EXPECT_EQ(RowNumbers(plain.body).size(), 10u);
  }
}

TEST(SiteFaults, FormlessResultPagesLeaveTheSearchFormToTheMainPage) {
  for (const bool formless : {false, true}) {
    SCOPED_TRACE(formless ? "formless" : "with a form");
    FaultySite site({.formlessResults = formless});
    const Fetched result = site.Search(kEvery, 10);
    EXPECT_EQ(RowNumbers(result.body).size(), 10u);
    EXPECT_EQ(NextStart(result.body), 20);
    // Compares two truth values, so one line covers both rounds: the field must be missing when
    // formless is set and present when it is not.
    EXPECT_EQ(result.body.find("name=\"qry\"") == std::string::npos, formless);
    EXPECT_EQ(result.body.find("href=\"javascript:qrychk();\"") == std::string::npos, formless);
    const Fetched main = site.Get("/main.jsp", site.cookie());
    // The main page must offer the form in both rounds, since it is the only place left to search
    // from when the results have none.
    EXPECT_NE(main.body.find("name=\"qry\""), std::string::npos);
  }
}

struct Answer {
  int status;                        // 200: the page
  // Null and "0" differ: null demands that the header is missing, "0" that it is there and says
  // zero.
  const char* retryAfter = nullptr;  // the header's value; null: no header
};

// Position i in answers belongs to the site's request i + 1, the same count that failOnce uses.
struct FailOnceCase {
  const char* name;
  site::SiteFaults faults;
  std::vector<Answer> answers;  // to requests for the same address, in order
};
void PrintTo(const FailOnceCase& c, std::ostream* os) {
  *os << c.name;
}

class FailOnce : public ::testing::TestWithParam<FailOnceCase> {};

TEST_P(FailOnce, FailsTheNumberedRequestsOnlyAndServesTheNextForTheSameAddress) {
  const FailOnceCase& c = GetParam();
  FaultySite site(c.faults);
  for (std::size_t i = 0; i < c.answers.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i + 1));
    const Answer& want = c.answers[i];
    const Fetched got = site.Search(kEvery, 0);
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.status, want.status);
    // An empty optional equals only an absent header, so this also catches a Retry-After sent
    // where none belongs.
    EXPECT_EQ(got.retryAfter,
              want.retryAfter ? std::optional<std::string>(want.retryAfter) : std::nullopt);
    if (want.status == 200) {
      // The same ten rows every time: a failed request does not shift what its address serves
      // next.
      EXPECT_EQ(RowNumbers(got.body), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    } else {
      EXPECT_TRUE(RowNumbers(got.body).empty());
      EXPECT_NE(got.body.find(std::to_string(want.status) + " - 요청을 처리할 수 없습니다."),
                std::string::npos)
          << got.body;
    }
  }
  // Requests that were answered with an error count as well.
  EXPECT_EQ(site.site().resultPagesRequested(), static_cast<int>(c.answers.size()));
}

// TwoInARow lists pages 2 and 3, so a client needs two retries before request 4 succeeds. The
// delay goes out with 503 and 429 but not with 500 or 408, even when it is set. In the last case
// request 1 fails once with 503 and the header, and from request 2 on errorFromPage answers a
// plain 500.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailOnce,
    ::testing::Values(FailOnceCase{"Default503", {.failOnce = {2}}, {{200}, {503}, {200}, {200}}},
                      FailOnceCase{"TwoInARow", {.failOnce = {2, 3}}, {{200}, {503}, {503}, {200}}},
                      FailOnceCase{"Retry503After7",
                                   {.failOnce = {2}, .retryAfterSeconds = 7},
                                   {{200}, {503, "7"}, {200}}},
                      FailOnceCase{
                          "Retry429AfterZero",
                          {.failOnce = {1, 3}, .failOnceStatus = 429, .retryAfterSeconds = 0},
                          {{429, "0"}, {200}, {429, "0"}, {200}}},
                      FailOnceCase{"NoRetryAfterOn500",
                                   {.failOnce = {2}, .failOnceStatus = 500, .retryAfterSeconds = 5},
                                   {{200}, {500}, {200}}},
                      FailOnceCase{"NoRetryAfterOn408",
                                   {.failOnce = {1}, .failOnceStatus = 408, .retryAfterSeconds = 5},
                                   {{408}, {200}}},
                      FailOnceCase{"ErrorFromPageStays500",
                                   {.errorFromPage = 2, .failOnce = {1}, .retryAfterSeconds = 3},
                                   {{503, "3"}, {500}, {500}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SiteFaults, StartRefusesAFailOnceStatusClientsDoNotRetry) {
  site::DemoSiteOptions options;
  options.userId = "fault-user";
  options.password = "fault-password-1";
  // Set directly, past the flag reader that refuses 404, so Start has to check the value itself.
  // The text expected is the same list of statuses the flag's refusal shows.
  options.faults.failOnceStatus = 404;
  site::DemoSite demo(options);
  EXPECT_FALSE(demo.Start());
  EXPECT_NE(demo.error().find("503, 429, 500 or 408"), std::string::npos) << demo.error();
}

// The login form comes with status 200 and not as an error or a redirect, so the status alone
// cannot tell it from a result page. All three parts must be there, and no rows.
bool ShowsLoginForm(const Fetched& page) {
  for (const char* part : {"name=\"userid\"", "name=\"passwd\"", "function chkLoginSubmit()"}) {
    if (page.body.find(part) == std::string::npos) return false;
  }
  return page.status == 200 && RowNumbers(page.body).empty();
}

// Each way to a result page a browser has: the search form, the "다음"
// cell, and an address typed in with a page number.
const std::vector<std::string> kResultAddresses = {
    "/zorvik/search.jsp?qry=&rc=10",
    "/zorvik/search.jsp?qry=&start=10&rc=10",
    "/zorvik/search.jsp?qry=&page=3&rc=10",
};

TEST(SiteSessionPages, EndTheSessionAtTheRequestBeyondThemWhateverTheAddress) {
  FaultySite site({.sessionPages = 2});
  for (const std::string& ended : kResultAddresses) {
    SCOPED_TRACE(ended);
    // A new session for each round, with two result pages of its own to spend.
    const std::string cookie = site.Login();
    for (const std::string& address : kResultAddresses) {
      // The two other addresses use up the session's pages, so the one under test is always the
      // third request.
      if (address == ended) continue;
      EXPECT_EQ(RowNumbers(site.Get(address, cookie).body).size(), 10u) << address;
    }
    const Fetched beyond = site.Get(ended, cookie);
    EXPECT_TRUE(ShowsLoginForm(beyond)) << beyond.body;
    // Answered as a visitor without a session is answered there.
    EXPECT_EQ(beyond.body, site.Get(ended, "").body);
    // Compared byte for byte with the page's own builder, so the notice shown is checked too.
    EXPECT_EQ(beyond.body, site::LoginPage(site::LoginNotice::kRequired));

    // The old id is refused everywhere now, as after a logout.
    const Fetched main = site.Get("/main.jsp", cookie);
    EXPECT_TRUE(ShowsLoginForm(main));
    EXPECT_EQ(main.body.find("name=\"qry\""), std::string::npos);
    for (const std::string& address : kResultAddresses) {
      EXPECT_TRUE(ShowsLoginForm(site.Get(address, cookie))) << address;
    }
    EXPECT_TRUE(ShowsLoginForm(site.Get("/zorvik/view.jsp?id=1", cookie)));
  }
  // Only the pages served took a number; the login forms did not.
  EXPECT_EQ(site.site().resultPagesRequested(), 6);
}

TEST(SiteSessionPages, ANewLoginGetsPagesOfItsOwnWhileTheOtherSessionKeepsItsCount) {
  FaultySite site({.sessionPages = 3});
  const std::string first = site.Login();
  // The first session spends two of its three pages before the second one logs in.
  EXPECT_EQ(site.Get(kResultAddresses[0], first).status, 200);
  EXPECT_EQ(site.Get(kResultAddresses[1], first).status, 200);
  const std::string second = site.Login();
  for (int page = 1; page <= 3; ++page) {
    EXPECT_EQ(RowNumbers(site.Get(kResultAddresses[1], second).body).size(), 10u) << page;
  }
  EXPECT_TRUE(ShowsLoginForm(site.Get(kResultAddresses[1], second)));
  // This is the first session's third page. It would be refused if the second session's three
  // pages had been charged to the same count.
  EXPECT_EQ(RowNumbers(site.Get(kResultAddresses[2], first).body).size(), 10u);
  EXPECT_TRUE(ShowsLoginForm(site.Get(kResultAddresses[2], first)));
}

// With two pages allowed, the requests go: served (1 used), 503 (still 1), served (2 used), login
// form. Were the failure charged, the third request would already meet the form.
TEST(SiteSessionPages, APageThatFailedCostsTheSessionNothing) {
  FaultySite site({.failOnce = {2}, .sessionPages = 2});
  const std::string cookie = site.Login();
  EXPECT_EQ(site.Get(kResultAddresses[0], cookie).status, 200);
  EXPECT_EQ(site.Get(kResultAddresses[1], cookie).status, 503);
  EXPECT_EQ(RowNumbers(site.Get(kResultAddresses[1], cookie).body).size(), 10u);
  EXPECT_TRUE(ShowsLoginForm(site.Get(kResultAddresses[2], cookie)));
}

// The variant is the part of the keyword after "bad:".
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
  // Malformed as the markup is, the transfer itself must be complete.
  ASSERT_TRUE(bad.complete);
  EXPECT_EQ(bad.status, 200);
  EXPECT_NE(bad.body.find(c.mustHold), std::string::npos);
  int tables = 0;
  // Counts opening tags by resuming one character past each hit.
  for (std::size_t at = bad.body.find("<table"); at != std::string::npos;
       at = bad.body.find("<table", at + 1)) {
    ++tables;
  }
  EXPECT_EQ(tables, c.tables);
  // A bad page stands alone and offers no next page.
  EXPECT_EQ(bad.body.find("다음"), std::string::npos);

  // With the switch off, the same keyword is an ordinary search that matches no title.
  FaultySite off({});
  const Fetched plain = off.Search(keyword, 0);
  EXPECT_EQ(plain.body.find(c.mustHold), std::string::npos);
  EXPECT_NE(plain.body.find("검색 결과가 없습니다."), std::string::npos);
}

// The huge cell is looked for as 1 << 20, that is 1,048,576, letters in a row. The nested variant
// must hold ten tables and show the tenth level. The last one gives its length, 7, because the
// text has a NUL in the middle and would otherwise be cut to "raw".
INSTANTIATE_TEST_SUITE_P(
    Variants, BadPages,
    ::testing::Values(BadPageCase{"malformed", "<a href=\"view.jsp?id=4>delta", 1},
                      BadPageCase{"open-tag", "<td>open <b</td>", 1},
                      BadPageCase{"huge-cell", std::string(1 << 20, 'x'), 1},
                      BadPageCase{"10000-rows", "<td>10000</td><td>row 10000</td>", 1},
                      BadPageCase{"nested", "<td>10</td><td>level 10</td></tr></table>", 10},
                      BadPageCase{"surrogate-nul", std::string("raw\0nul", 7), 1}),
    [](const auto& info) {
      // GoogleTest does not allow '-' in a test name, so "10000-rows" becomes "10000_rows".
      std::string name = info.param.variant;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

TEST(SiteFaults, UnknownBadVariantIsAnOrdinarySearch) {
  // The switch is on, so this shows that the "bad:" prefix alone does not trigger a bad page; the
  // variant has to be a known one.
  FaultySite on({.badPages = true});
  const Fetched page = on.Search("bad:nothing", 0);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("검색 결과가 없습니다."), std::string::npos);
}

}  // namespace
