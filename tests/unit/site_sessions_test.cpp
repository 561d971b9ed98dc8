// The site's account check, session ids, cookies and log masking.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "site/AccessLog.h"
#include "site/Sessions.h"

namespace {

struct EqualsCase {
  const char* name;
  std::string a, b;
  bool equal;
};
void PrintTo(const EqualsCase& c, std::ostream* os) {
  *os << c.name;
}

class SiteConstantTimeEquals : public ::testing::TestWithParam<EqualsCase> {};

TEST_P(SiteConstantTimeEquals, ComparesWholeStrings) {
  // Both argument orders are tried, because a comparison bounded by the length of one side could
  // accept "s3cre" against "s3cret" one way round and reject it the other.
  EXPECT_EQ(site::ConstantTimeEquals(GetParam().a, GetParam().b), GetParam().equal);
  EXPECT_EQ(site::ConstantTimeEquals(GetParam().b, GetParam().a), GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(Cases, SiteConstantTimeEquals,
                         ::testing::Values(EqualsCase{"Same", "s3cret", "s3cret", true},
                                           EqualsCase{"BothEmpty", "", "", true},
                                           EqualsCase{"Prefix", "s3cret", "s3cre", false},
                                           EqualsCase{"OneEmpty", "s3cret", "", false},
                                           EqualsCase{"LastByte", "s3cret", "s3creT", false},
                                           EqualsCase{"FirstByte", "s3cret", "S3cret", false},
                                           // Padding with NUL must not make a shorter string equal.
                                           EqualsCase{"TrailingNul", std::string("ab\0", 3), "ab",
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SiteSessions, RandomStringUsesOnlyTheAlphabet) {
  // At 400 characters from two letters, a generator stuck on one letter cannot pass by luck.
  const std::string s = site::RandomString(400, "ab");
  EXPECT_EQ(s.size(), 400u);
  EXPECT_EQ(s.find_first_not_of("ab"), std::string::npos);
  // Both letters show up (the chance of either missing is 2^-399).
  EXPECT_NE(s.find('a'), std::string::npos);
  EXPECT_NE(s.find('b'), std::string::npos);
  // An empty alphabet has nothing to draw from and must throw, not return a short or empty string.
  EXPECT_THROW(site::RandomString(3, ""), std::invalid_argument);
}

TEST(SiteSessions, StoreIssuesDistinctIdsAndForgetsRemovedOnes) {
  site::SessionStore store;
  std::set<std::string> ids;
  // The set drops duplicates, so 50 entries mean that no two calls returned the same id.
  for (int i = 0; i < 50; ++i) ids.insert(store.Create());
  EXPECT_EQ(ids.size(), 50u);
  const std::string id = *ids.begin();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(store.Contains(id));
  EXPECT_FALSE(store.Contains(""));
  // The last 31 characters of a live id are not enough: the lookup takes the whole id.
  EXPECT_FALSE(store.Contains(id.substr(1)));
  store.Remove(id);
  EXPECT_FALSE(store.Contains(id));
  // begin and rbegin are different ids in a set of 50, so this shows that Remove took out one
  // session and left another alone.
  EXPECT_TRUE(store.Contains(*ids.rbegin()));
}

// Eight threads make 50 tries each, 400 in all, on one session with a limit of 100. Exactly 100
// are granted, one is told that the session has ended, and the other 299 find no session. A count
// that was read and raised in separate steps could grant more than 100 or report the end twice.
TEST(SiteSessions, ParallelRequestsOfOneSessionGetExactlyItsPages) {
  constexpr int kLimit = 100;
  constexpr int kThreads = 8;
  constexpr int kTriesEach = 50;
  site::SessionStore store;
  const std::string id = store.Create();
  std::atomic<int> granted{0}, ended{0}, gone{0};
  {
    // The inner block exists for this vector: destroying the jthreads joins them, so the counters
    // are final when they are compared below.
    std::vector<std::jthread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&] {
        for (int i = 0; i < kTriesEach; ++i) {
          switch (store.TakeResultPage(id, kLimit)) {
            case site::PageGrant::kGranted:
              ++granted;
              break;
            case site::PageGrant::kEnded:
              ++ended;
              break;
            case site::PageGrant::kNoSession:
              ++gone;
              break;
          }
        }
      });
    }
  }
  EXPECT_EQ(granted, kLimit);
  EXPECT_EQ(ended, 1);
  // 8 * 50 - 100 - 1 = 299: the try that goes over the limit also removes the session, so later
  // tries no longer find it.
  EXPECT_EQ(gone, kThreads * kTriesEach - kLimit - 1);
  EXPECT_FALSE(store.Contains(id));
}

TEST(SiteSessions, PagesGivenBackAreSeenAgainButAnEndedSessionStaysEnded) {
  site::SessionStore store;
  const std::string id = store.Create();
  const std::string other = store.Create();
  EXPECT_EQ(store.TakeResultPage(id, 1), site::PageGrant::kGranted);
  // Takes the count from 1 back to 0; the second return must leave it at 0. Were it to reach -1,
  // the limit of 1 would allow two more pages and the kEnded expectation below would fail.
  store.ReturnResultPage(id);
  store.ReturnResultPage(id);  // never below none
  EXPECT_EQ(store.TakeResultPage(id, 1), site::PageGrant::kGranted);
  EXPECT_EQ(store.TakeResultPage(id, 1), site::PageGrant::kEnded);
  // Giving a page back after the end must not bring the session to life again.
  store.ReturnResultPage(id);
  EXPECT_EQ(store.TakeResultPage(id, 1), site::PageGrant::kNoSession);
  EXPECT_FALSE(store.Contains(id));
  // Without a limit a session sees any number of pages.
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(store.TakeResultPage(other, 0), site::PageGrant::kGranted);
  // Having no limit does not excuse a missing session: an unknown id is still refused.
  EXPECT_EQ(store.TakeResultPage("", 0), site::PageGrant::kNoSession);
}

struct CookieCase {
  const char* name;
  std::string header;
  // Empty both when the cookie is absent and when its value is empty; the caller cannot tell the
  // two apart.
  std::string value;
};
void PrintTo(const CookieCase& c, std::ostream* os) {
  *os << c.name;
}

class SiteCookieValue : public ::testing::TestWithParam<CookieCase> {};

// The name has to match as a whole: neither XSID nor SIDX counts as SID. The blank after a
// semicolon is optional.
TEST_P(SiteCookieValue, FindsTheNamedCookie) {
  EXPECT_EQ(site::CookieValue(GetParam().header, "SID"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Cases, SiteCookieValue,
                         ::testing::Values(CookieCase{"Only", "SID=abc", "abc"},
                                           CookieCase{"Among", "a=1; SID=abc; b=2", "abc"},
                                           CookieCase{"Absent", "a=1; b=2", ""},
                                           CookieCase{"Empty", "", ""},
                                           CookieCase{"LongerName", "XSID=abc; SIDX=def", ""},
                                           CookieCase{"NoSpace", "a=1;SID=abc", "abc"},
                                           CookieCase{"EmptyValue", "SID=; a=1", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MaskCase {
  const char* name;
  std::string target;
  std::string logged;
};
void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << c.name;
}

class SiteMaskSecrets : public ::testing::TestWithParam<MaskCase> {};

// Only the value of a parameter named exactly passwd becomes ***; its neighbours, their order and
// an empty query stay as they were.
TEST_P(SiteMaskSecrets, HidesPasswordValuesOnly) {
  EXPECT_EQ(site::MaskSecrets(GetParam().target), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteMaskSecrets,
    ::testing::Values(
        MaskCase{"NoQuery", "/main.jsp", "/main.jsp"},
        MaskCase{"Plain", "/s.jsp?qry=a&start=10", "/s.jsp?qry=a&start=10"},
        MaskCase{"Password", "/l.jsp?userid=u&passwd=pw&x=1", "/l.jsp?userid=u&passwd=***&x=1"},
        MaskCase{"PasswordLast", "/l.jsp?passwd=pw", "/l.jsp?passwd=***"},
        MaskCase{"EmptyQuery", "/l.jsp?", "/l.jsp?"},
        MaskCase{"SimilarName", "/l.jsp?passwdx=1&xpasswd=2", "/l.jsp?passwdx=1&xpasswd=2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SiteAccessLog, KeepsLinesInOrder) {
  site::AccessLog log;
  // An empty path is accepted and lines are still kept in memory, which lets the test read them
  // back without a file.
  ASSERT_TRUE(log.Open(""));
  log.Add("GET", "/a?passwd=x", 200);
  // An empty method and target are each logged as a dash, so the line keeps its number of fields.
  log.Add("", "", 414);
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // Only the end of the line is compared, as what comes before the method is not fixed by this
  // test. The target was added with passwd=x, so masking happens inside the log and not at the
  // caller.
  EXPECT_TRUE(lines[0].ends_with(" GET /a?passwd=*** 200")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" - - 414")) << lines[1];
  // A file that cannot be created is reported through the return value, not by an exception.
  EXPECT_FALSE(log.Open("/nonexistent-dir/access.log"));
}

}  // namespace
