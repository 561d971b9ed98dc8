// --notify: the summary POSTed once to a web hook, a failure told without
// the hook's token, whatever form the token takes.
#include "run/Notify.h"

#include <gtest/gtest.h>

#include "browser/cdp/Base64.h"
#include "scripted_http_server.h"

namespace {

using test_http::Reply;
using test_http::ScriptedHttpServer;

TEST(Notify, PostsTheSummaryOnceWithTheUserInfoAsBasicAndTheQuery) {
  ScriptedHttpServer hook({Reply{.status = test_http::http::status::no_content}});
  const std::string url =
      "http://night%40ops:s3cr%2Ft@127.0.0.1:" + hook.port() + "/hooks/harvest?token=T0KEN";
  const run::ParsedWebHook parsed = run::ParseWebHook(url);
  ASSERT_TRUE(parsed.hook) << parsed.error;
  const std::string said = run::Notify(*parsed.hook, "{\"new_rows\":2}");
  EXPECT_EQ(said, "the summary was sent to the web hook http://127.0.0.1:" + hook.port() +
                      "/hooks/harvest?<redacted> (HTTP 204)");
  const auto asked = hook.asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "POST");
  EXPECT_EQ(asked[0].target, "/hooks/harvest?token=T0KEN");
  EXPECT_EQ(asked[0].body, "{\"new_rows\":2}");
  EXPECT_EQ(asked[0].contentType, "application/json; charset=utf-8");
  // "night@ops:s3cr/t"
  EXPECT_EQ(asked[0].authorization, "Basic bmlnaHRAb3BzOnMzY3IvdA==");
}

// However it fails, the operator is told which hook (without its secrets)
// and why; the caller's exit status is not the hook's business.
TEST(Notify, AFailureNamesTheHookWithoutItsSecrets) {
  ScriptedHttpServer refusing({Reply{.status = test_http::http::status::internal_server_error}});
  ScriptedHttpServer silent({Reply{.silent = true}});
  const struct {
    const char* name;
    std::string port;
    std::chrono::milliseconds limit;
    const char* why;
  } cases[] = {
      {.name = "an error status",
       .port = refusing.port(),
       .limit = std::chrono::seconds(10),
       .why = "it answered HTTP 500"},
      {.name = "no answer in time",
       .port = silent.port(),
       .limit = std::chrono::milliseconds(300),
       .why = "posting the summary failed"},
      {.name = "nobody listening",
       .port = "9",
       .limit = std::chrono::seconds(10),
       .why = "connecting failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = "http://ops:PASSWORD@127.0.0.1:" + c.port + "/h?key=SECRET#frag";
    const run::ParsedWebHook parsed = run::ParseWebHook(url);
    ASSERT_TRUE(parsed.hook) << parsed.error;
    const std::string said = run::Notify(*parsed.hook, "{}", c.limit);
    EXPECT_EQ(said.rfind("the summary could not be sent to the web hook http://127.0.0.1:" +
                             c.port + "/h?<redacted>: ",
                         0),
              0u)
        << said;
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    EXPECT_NE(said.find("the run's exit status is not changed"), std::string::npos) << said;
    for (const char* secret : {"ops", "PASSWORD", "SECRET", "frag"})
      EXPECT_EQ(said.find(secret), std::string::npos) << secret;
  }
}

TEST(Notify, RefusesAnAddressItCannotUseBeforeAnything) {
  const struct {
    const char* url;
    const char* why;
  } cases[] = {
      {.url = "https://u:PASSWORD@hooks.test/x?t=SECRET", .why = "needs TLS"},
      {.url = "ftp://hooks.test/x", .why = "has the scheme \"ftp\""},
      {.url = "hooks.test/x", .why = "is not an address"},
      {.url = "http://hooks.test:99999/x", .why = "has no valid host and port"},
      {.url = "http://hooks.test/a b?t=SECRET", .why = "has spaces or control characters"},
      // Read as RFC 3986 has it, the host is "ops" on port 1234; read as a
      // pasted user info, it is hooks.test. Either could send the password
      // to a host not meant.
      {.url = "http://ops:1234/PASSWORD@hooks.test:8080/h",
       .why = "can be read two ways: an \"@\" after a \"/\" may end a user info or be part of "
              "the path; write \"/\" in a user name or password as %2F, or \"@\" in the path "
              "as %40"},
      {.url = "http://ops/PASSWORD@hooks.test/h", .why = "can be read two ways"},
      {.url = "http://ops:PASS/WORD@hooks.test:0/h",
       .why = "has no valid host and port (1-65535); a \"/\", \"?\", \"#\" or \"@\" in a "
              "user name or password must be written %2F, %3F, %23 or %40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const run::ParsedWebHook parsed = run::ParseWebHook(c.url);
    EXPECT_FALSE(parsed.hook);
    EXPECT_EQ(parsed.error.rfind("the web hook ", 0), 0u) << parsed.error;
    EXPECT_NE(parsed.error.find(c.why), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find("PASSWORD"), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find("SECRET"), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find("WORD"), std::string::npos) << parsed.error;
  }
}

// Where the host is: after the last "@" of the authority; after an "@" in
// the path only when the address cannot be read otherwise (a user info
// pasted with an unencoded "/"). The address is shown without user info or
// query, whatever they hold.
TEST(Notify, FindsTheHostWhereverTheUserInfoEnds) {
  const struct {
    const char* url;
    const char* host;
    const char* port;
    const char* target;
    const char* userInfo;  // as sent in Basic; "": none
    const char* shown;
  } cases[] = {
      {"http://10.0.0.5:9000/hooks/harvest", "10.0.0.5", "9000", "/hooks/harvest", "",
       "http://10.0.0.5:9000/hooks/harvest"},
      {"http://hooks.test?key=SECRET", "hooks.test", "80", "/?key=SECRET", "",
       "http://hooks.test?<redacted>"},
      {"http://ops:PASS%2FWORD@hooks.test:8080/h", "hooks.test", "8080", "/h", "ops:PASS/WORD",
       "http://hooks.test:8080/h"},
      {"http://a@b:PASS@WORD@hooks.test:8080/h", "hooks.test", "8080", "/h", "a@b:PASS@WORD",
       "http://hooks.test:8080/h"},
      // The issue's address: its user info holds a "/", so "ops:PASS" is no
      // host and port, and only the host after the "@" can be meant.
      {"http://ops:PASS/WORD@hooks.test:8080/h?key=SECRET", "hooks.test", "8080", "/h?key=SECRET",
       "ops:PASS/WORD", "http://hooks.test:8080/h?<redacted>"},
      {"http://ops:PASS/WO/RD@[::1]:8080", "::1", "8080", "/", "ops:PASS/WO/RD",
       "http://[::1]:8080"},
      // An "@" in a query is the query's; the address is not shown, as its
      // host may be the head of a password holding an unencoded "?".
      {"http://hooks.test:8080/h?to=ops@example.test", "hooks.test", "8080",
       "/h?to=ops@example.test", "", "http://<redacted>"},
      // "a" is no port: the "@" belongs to the path.
      {"http://hooks.test:8080/to/ops@b:a/h", "hooks.test", "8080", "/to/ops@b:a/h", "",
       "http://hooks.test:8080/to/ops@b:a/h"},
      {"HTTP://hooks.test:8080/h#PASS", "hooks.test", "8080", "/h", "",
       "HTTP://hooks.test:8080/h?<redacted>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const run::ParsedWebHook parsed = run::ParseWebHook(c.url);
    ASSERT_TRUE(parsed.hook) << parsed.error;
    EXPECT_EQ(parsed.hook->server.host, c.host);
    EXPECT_EQ(parsed.hook->server.port, c.port);
    EXPECT_EQ(parsed.hook->server.target, c.target);
    const std::string basic = *c.userInfo ? "Basic " + browser::cdp::EncodeBase64(c.userInfo) : "";
    EXPECT_EQ(parsed.hook->authorization, basic);
    EXPECT_EQ(parsed.hook->shown, c.shown);
    for (const char* secret : {"PASS", "WORD", "SECRET"})
      EXPECT_EQ(parsed.hook->shown.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
