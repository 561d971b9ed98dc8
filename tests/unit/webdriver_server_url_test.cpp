// Reading a WebDriver server's address: what is kept, what is refused, and
// that a refusal never shows a secret the address carried.
#include <gtest/gtest.h>

#include "browser/webdriver/ServerUrl.h"

namespace browser::webdriver {
namespace {

// Goes into the user info and the query of some refused addresses. The test searches each refusal
// for it, so a message that quoted such an address whole would fail.
const std::string kSecret = "tok-77e1-UNIQUE";

// An empty error marks an address that is kept. Fields a row does not use are empty strings, not
// null, because the test reads the first character of error to pick its branch.
struct UrlCase {
  const char* name;
  std::string url;
  // Kept: host, port and base path; refused: a part of the message.
  const char* host;
  const char* port;
  const char* basePath;
  const char* error;
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the struct's bytes.
void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << c.name;
}

class ServerUrlReading : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ServerUrlReading, KeepsHostPortAndBasePathOrSaysWhyNot) {
  const UrlCase& c = GetParam();
  const ParsedServerUrl parsed = ParseServerUrl(c.url);
  if (*c.error) {
    ASSERT_FALSE(parsed.server) << c.url;
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    EXPECT_NE(parsed.error.find("the WebDriver server "), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find(kSecret), std::string::npos) << parsed.error;
    return;
  }
  ASSERT_TRUE(parsed.server) << parsed.error;
  EXPECT_EQ(parsed.server->endpoint.host, c.host);
  EXPECT_EQ(parsed.server->endpoint.port, c.port);
  EXPECT_EQ(parsed.server->basePath, c.basePath);
  // The base path is kept without its last slash, so joining adds no second one: /wd/hub/ becomes
  // /wd/hub, and the target /wd/hub/session.
  EXPECT_EQ(parsed.server->Target("/session"), std::string(c.basePath) + "/session");
}

// NoPort falls back to 80, HTTP's default, and 99999 is above the highest port, 65535. In
// UserInfoWithSlash the slash would end the host part early, so the user info has to be recognised
// beyond it.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ServerUrlReading,
    ::testing::Values(
        UrlCase{"Grid", "http://grid:4444", "grid", "4444", "", ""},
        UrlCase{"TrailingSlash", "http://grid:4444/", "grid", "4444", "", ""},
        UrlCase{"BasePath", "HTTP://grid:4444/wd/hub/", "grid", "4444", "/wd/hub", ""},
        UrlCase{"IPv6", "http://[::1]:9515", "::1", "9515", "", ""},
        UrlCase{"NoPort", "http://grid", "grid", "80", "", ""},
        UrlCase{"Tls", "https://grid:4444", "", "", "", "needs TLS"},
        UrlCase{"WebSocket", "ws://grid:4444", "", "", "", "scheme \"ws\""},
        UrlCase{"NoScheme", "grid:4444", "", "", "", "is not an address"},
        UrlCase{"UserInfo", "http://me:" + kSecret + "@grid:4444", "", "", "",
                "user name or password"},
        UrlCase{"UserInfoWithSlash", "http://me:a/" + kSecret + "@grid:4444", "", "", "",
                "user name or password"},
        UrlCase{"Query", "http://grid:4444/wd/hub?token=" + kSecret, "", "", "", "has a query"},
        UrlCase{"BadPort", "http://grid:99999", "", "", "", "no valid host and port"},
        UrlCase{"NoHost", "http://:4444", "", "", "", "no valid host and port"},
        UrlCase{"SpaceInPath", "http://grid:4444/wd hub", "", "", "", "spaces"}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole 127 block counts, also when mapped into IPv6, and letter case does not matter. A name
// counts by its end, so node.localhost is loopback and localhost.example.com is not.
TEST(ServerUrl, TellsLoopbackHostsFromOthers) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},        {"LocalHost", true},  {"node.localhost", true},
      {"127.0.0.1", true},        {"127.3.2.1", true},  {"::1", true},
      {"::ffff:127.0.0.1", true}, {"grid", false},      {"localhost.example.com", false},
      {"10.0.0.7", false},        {"128.0.0.1", false}, {"::2", false},
      {"::ffff:10.0.0.7", false}};
  for (const auto& [host, loopback] : cases) EXPECT_EQ(IsLoopbackHost(host), loopback) << host;
}

}  // namespace
}  // namespace browser::webdriver
