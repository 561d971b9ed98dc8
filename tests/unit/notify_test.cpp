// --notify: the summary POSTed once to a web hook, a failure told without
// the hook's token, whatever form the token takes.
#include "run/Notify.h"

#include <gtest/gtest.h>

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const run::ParsedWebHook parsed = run::ParseWebHook(c.url);
    EXPECT_FALSE(parsed.hook);
    EXPECT_EQ(parsed.error.rfind("the web hook ", 0), 0u) << parsed.error;
    EXPECT_NE(parsed.error.find(c.why), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find("PASSWORD"), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find("SECRET"), std::string::npos) << parsed.error;
  }
}

}  // namespace
