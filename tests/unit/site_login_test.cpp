// The demo site's pages, account and session, over real HTTP on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <regex>
#include <thread>

#include "site_test_client.h"

namespace {

using site_test::Page;
using site_test::SiteTest;

// Drives the demo site over HTTP and checks what a browser would receive: status, redirect,
// cookie, content type and page text. Most tests use the SiteTest fixture, where Fetch and
// PostLogin return a Page and the value of LoginCookie is handed back to Fetch to act as a
// logged-in user. Which form a page holds tells the session state: "passwd" appears when logged
// out, "qry" when logged in. The start tests build their own site::DemoSite objects, because they
// check starting, failing to start and stopping.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class SiteLogin : public SiteTest {};

TEST_F(SiteLogin, HomeIsFramesetWithBannerAndMainFrame) {
  const Page page = Fetch("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(Contains(page.text, "<frameset rows=\"80,*\""));
  EXPECT_TRUE(Contains(page.text, "<frame name=\"top\" src=\"top.html\""));
  EXPECT_TRUE(Contains(page.text, "<frame name=\"main\" src=\"main.jsp\">"));
  const Page top = Fetch("/top.html");
  EXPECT_EQ(top.status, 200);
  EXPECT_TRUE(Contains(top.text, "조르빅 자료실"));
  EXPECT_TRUE(Contains(top.text, "<img src=\"img/logo.gif\""));
}

TEST_F(SiteLogin, LoggedOutMainShowsLoginFormWithoutAlert) {
  const Page page = Fetch("/main.jsp");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(Contains(page.text, "name=\"userid\""));
  EXPECT_TRUE(Contains(page.text, "<input type=\"password\" name=\"passwd\""));
  EXPECT_TRUE(Contains(page.text, "function chkLoginSubmit()"));
  // The form sits inside the main frame. Without the "_top" target, the redirect to the root would
  // load the whole frameset again inside that frame.
  EXPECT_TRUE(Contains(page.text, "action=\"/login.jsp\" target=\"_top\""));
  // An alert would stop an unattended browser.
  EXPECT_FALSE(Contains(page.text, "alert("));
  EXPECT_FALSE(Contains(page.text, "name=\"qry\""));
}

TEST_F(SiteLogin, LoginSetsSessionCookieAndReloadsTheRoot) {
  const Page page = PostLogin(User(), Password());
  // A 303 makes the browser fetch the next page with GET, so reloading it does not send the
  // password again.
  EXPECT_EQ(page.status, 303);
  EXPECT_EQ(page.location, "/");
  // The whole header value must match, so another attribute or a different order fails here. The
  // part a client sends back is "SID=" and 32 hex digits, 36 characters.
  EXPECT_TRUE(std::regex_match(page.setCookie, std::regex("SID=[0-9a-f]{32}; HttpOnly; Path=/")))
      << page.setCookie;
  // Every login gets a session of its own.
  EXPECT_NE(PostLogin(User(), Password()).setCookie, page.setCookie);
}

// One way to get the login wrong. The fields are applied in order: a wrong user is the right one
// plus "x", passwordEmpty wins over the suffix, and the suffix "<drop last>" is a marker rather
// than text to append.
struct BadLogin {
  const char* name;
  bool userRight;
  std::string passwordSuffix;  // appended to the right password
  bool passwordEmpty;
};
void PrintTo(const BadLogin& c, std::ostream* os) {
  *os << c.name;
}

class SiteBadLogin : public SiteTest, public ::testing::WithParamInterface<BadLogin> {};

TEST_P(SiteBadLogin, FailsWithoutCookieAndWithoutSayingWhichPart) {
  const BadLogin& c = GetParam();
  const std::string user = c.userRight ? User() : User() + "x";
  std::string password = c.passwordEmpty ? "" : Password() + c.passwordSuffix;
  // Replaces the password built above, marker included, by the right one without its last
  // character. A comparison that stopped at the end of the shorter text would accept this.
  if (c.passwordSuffix == "<drop last>") password = Password().substr(0, Password().size() - 1);
  const Page page = PostLogin(user, password);
  EXPECT_EQ(page.status, 303);
  // The address is the same for each case, so the answer does not tell a wrong user from a wrong
  // password.
  EXPECT_EQ(page.location, "/?login=failed");
  EXPECT_EQ(page.setCookie, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SiteBadLogin,
                         ::testing::Values(BadLogin{"WrongUser", false, "", false},
                                           BadLogin{"PasswordTooLong", true, "a", false},
                                           BadLogin{"PasswordPrefix", true, "<drop last>", false},
                                           BadLogin{"EmptyPassword", true, "", true},
                                           BadLogin{"BothWrong", false, "z", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SiteLogin, FailedLoginShowsOneMessageInMainFrame) {
  const Page frameset = Fetch("/?login=failed");
  // The frameset has to pass the parameter on, because the message is shown by the page inside the
  // main frame.
  EXPECT_TRUE(Contains(frameset.text, "<frame name=\"main\" src=\"main.jsp?login=failed\">"));
  const Page main = Fetch("/main.jsp?login=failed");
  EXPECT_TRUE(Contains(main.text, "아이디 또는 비밀번호가 올바르지 않습니다."));
  EXPECT_TRUE(Contains(main.text, "name=\"userid\""));
  // The message depends on the parameter alone: the next plain request no longer shows it.
  EXPECT_FALSE(Contains(Fetch("/main.jsp").text, "올바르지 않습니다"));
}

TEST_F(SiteLogin, LoggedInMainShowsSearchForm) {
  const Page page = Fetch("/main.jsp", LoginCookie());
  EXPECT_TRUE(Contains(page.text, "<input type=\"text\" name=\"qry\""));
  EXPECT_TRUE(Contains(page.text, "function qrychk()"));
  EXPECT_TRUE(Contains(page.text, "action=\"zorvik/search.jsp\""));
  EXPECT_TRUE(
      Contains(page.text, "<a href=\"javascript:qrychk();\"><img src=\"img/search_bt_03.gif\""));
  EXPECT_TRUE(Contains(page.text, "/logout.jsp"));
  EXPECT_FALSE(Contains(page.text, "name=\"passwd\""));
}

TEST_F(SiteLogin, SearchWithoutSessionShowsNoData) {
  const site::Catalogue& catalogue = Site().catalogue();
  // Each of these cookies must count as logged out, and the answer is then an ordinary 200 page
  // with the login form, not an error.
  for (const std::string cookie : {"", "SID=00000000000000000000000000000000", "SID="}) {
    const Page page = Fetch("/zorvik/search.jsp?qry=&rc=50", cookie);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(Contains(page.text, "name=\"passwd\"")) << cookie;
    EXPECT_FALSE(Contains(page.text, "name=\"chk\"")) << cookie;
    for (const site::Item& item : catalogue.items()) {
      // Titles are looked up in their escaped form, as a result page would hold them; a raw title
      // containing "&" would never be found and the check would prove nothing. ASSERT stops at the
      // first title found instead of reporting every row.
      ASSERT_FALSE(Contains(page.text, site::HtmlEscape(item.title))) << item.title;
    }
    EXPECT_FALSE(Contains(Fetch("/zorvik/view.jsp?id=1", cookie).text,
                          site::HtmlEscape(catalogue.items()[0].title)));
  }
}

TEST_F(SiteLogin, LogoutEndsTheSession) {
  const std::string cookie = LoginCookie();
  // Proves that the cookie works before the logout; otherwise the last check would also pass for a
  // cookie that was never valid.
  ASSERT_TRUE(Contains(Fetch("/main.jsp", cookie).text, "name=\"qry\""));
  const Page out = Fetch("/logout.jsp", cookie);
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.location, "/");
  // Sends the old cookie again on purpose: the session must be gone on the server, not just
  // forgotten by the browser.
  EXPECT_TRUE(Contains(Fetch("/main.jsp", cookie).text, "name=\"passwd\""));
}

TEST_F(SiteLogin, UnknownPathsAreNotFound) {
  // "/mainXjsp" would match a route whose dot stands for any character, and "/main.jspx" one that
  // is not tied to the end of the path. "/login.jsp" is missing only for GET, since logins are
  // posted.
  for (const char* path :
       {"/nothing", "/mainXjsp", "/main.jspx", "/zorvik/", "/img/x.gif", "/login.jsp"}) {
    const Page page = Fetch(path);
    EXPECT_EQ(page.status, 404) << path;
    EXPECT_EQ(page.contentType, "text/html; charset=euc-kr") << path;
    EXPECT_TRUE(Contains(page.text, "페이지를 찾을 수 없습니다")) << path;
  }
}

TEST_F(SiteLogin, PagesAreEucKrBytes) {
  // With a session the search and view pages show their real content, so catalogue titles go
  // through the conversion too.
  const std::string cookie = LoginCookie();
  for (const char* path : {"/", "/top.html", "/main.jsp", "/zorvik/search.jsp?qry=",
                           "/zorvik/view.jsp?id=3", "/popup/notice.jsp", "/missing"}) {
    const Page page = Fetch(path, cookie);
    EXPECT_EQ(page.contentType, "text/html; charset=euc-kr") << path;
    // Hangul in CP949 is never valid UTF-8 here, and converts back cleanly.
    EXPECT_FALSE(site::IsValidUtf8(page.raw)) << path;
    ASSERT_FALSE(page.text.empty()) << path;
    EXPECT_EQ(site::Utf8ToCp949(page.text), page.raw) << path;
    EXPECT_TRUE(Contains(page.text, "charset=euc-kr")) << path;
  }
  const std::string hangul = site::Utf8ToCp949("조르빅 자료실");
  EXPECT_TRUE(Contains(Fetch("/top.html").raw, hangul));
}

TEST_F(SiteLogin, ServesUncompressedWhateverTheClientAccepts) {
  httplib::Client client("127.0.0.1", Site().port());
  // Keeps the client from unpacking the body, so the conversion below sees the bytes as they were
  // sent.
  client.set_decompress(false);
  const auto result =
      client.Get("/zorvik/search.jsp?rc=200",
                 {{"Accept-Encoding", "gzip, deflate, br, zstd"}, {"Cookie", LoginCookie()}});
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_header("Content-Encoding"));
  EXPECT_TRUE(site::Cp949ToUtf8(result->body).has_value());
}

TEST_F(SiteLogin, ServesTheSearchButtonImage) {
  httplib::Client client("127.0.0.1", Site().port());
  const auto result = client.Get("/img/search_bt_03.gif");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "image/gif");
  EXPECT_EQ(result->body.substr(0, 6), "GIF89a");
}

TEST_F(SiteLogin, AccessLogRecordsQueryAndMasksPasswords) {
  Fetch("/zorvik/search.jsp?qry=abc&start=10");
  // A password in the address of a GET request, which is answered with 404 but still logged.
  Fetch("/login.jsp?userid=u&passwd=hunter2&x=1");
  PostLogin(User(), Password());
  // The server records a request once its answer has gone out, so the client
  // can be a little ahead of the log: wait for the lines of our requests.
  const auto logged = [](const std::vector<std::string>& entries, const std::string& part) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& e) { return Contains(e, part); });
  };
  std::vector<std::string> log = Site().AccessLog();
  // Waits at most 500 * 10 ms, about 5 seconds, and then goes on regardless; a line that never
  // came is reported by sawSearch or sawMasked. The space in "x=1 " marks the end of the address
  // before the status.
  for (int i = 0; i < 500 && !(logged(log, "qry=abc&start=10") && logged(log, "x=1 ")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = Site().AccessLog();
  }
  // Each entry is a UTC time with milliseconds, the method, the address without spaces, and a
  // three-digit status.
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z [A-Z]+ /\S* \d{3})");
  bool sawSearch = false, sawMasked = false;
  for (const std::string& entry : log) {
    EXPECT_TRUE(std::regex_match(entry, line)) << entry;
    EXPECT_FALSE(Contains(entry, "hunter2")) << entry;
    EXPECT_FALSE(Contains(entry, Password())) << entry;
    sawSearch |= Contains(entry, " GET /zorvik/search.jsp?qry=abc&start=10 200");
    // Only the value of passwd is replaced; the fields around it and the failed status stay
    // readable.
    sawMasked |= Contains(entry, " GET /login.jsp?userid=u&passwd=***&x=1 404");
  }
  EXPECT_TRUE(sawSearch);
  EXPECT_TRUE(sawMasked);
}

TEST(SiteStart, RefusesMissingAccountAndBusyPort) {
  site::DemoSite noAccount(site::DemoSiteOptions{});
  EXPECT_FALSE(noAccount.Start());
  EXPECT_FALSE(noAccount.error().empty());

  const auto [user, password] = site::DemoSite::GenerateAccount();
  site::DemoSiteOptions options;
  options.userId = user;
  options.password = password;
  site::DemoSite first(options);
  ASSERT_TRUE(first.Start()) << first.error();
  EXPECT_EQ(first.rootUrl(), "http://127.0.0.1:" + std::to_string(first.port()) + "/");
  // Asks for the very port the first site is listening on, so the second start has to fail.
  options.port = first.port();
  site::DemoSite second(options);
  EXPECT_FALSE(second.Start());
  EXPECT_FALSE(second.error().empty());
  // Stopping right after starting must not hang.
  first.Stop();
  // Starting the same object again shows both that Stop freed the port and that a failed Start can
  // be repeated.
  EXPECT_TRUE(second.Start()) << second.error();
}

TEST(SiteStart, GeneratedAccountsAreRandom) {
  const auto a = site::DemoSite::GenerateAccount();
  const auto b = site::DemoSite::GenerateAccount();
  // Six characters out of 36 give about 2.2 billion names, so two equal ones by chance are not a
  // practical worry.
  EXPECT_NE(a.first, b.first);
  EXPECT_NE(a.second, b.second);
  EXPECT_TRUE(std::regex_match(a.first, std::regex("user[a-z0-9]{6}")));
  EXPECT_TRUE(std::regex_match(a.second, std::regex("[A-Za-z0-9]{16}")));
}

}  // namespace
