// Browser endpoints: what is accepted, what each part becomes, and that no
// text about one ever shows its user info or query.
#include <gtest/gtest.h>

#include "browser/cdp/Endpoint.h"

namespace browser::cdp {
namespace {

struct Accepted {
  const char* name;
  const char* url;
  Endpoint::Kind kind;
  const char* host;
  const char* port;
  const char* target;
  const char* hostHeader;
};

void PrintTo(const Accepted& c, std::ostream* os) {
  *os << c.url;
}

class EndpointAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(EndpointAccepted, SplitsIntoHostPortAndTarget) {
  const Accepted& c = GetParam();
  const ParsedEndpoint parsed = ParseEndpoint(c.url);
  ASSERT_TRUE(parsed.endpoint) << parsed.error;
  EXPECT_EQ(parsed.endpoint->kind, c.kind);
  EXPECT_EQ(parsed.endpoint->host, c.host);
  EXPECT_EQ(parsed.endpoint->port, c.port);
  EXPECT_EQ(parsed.endpoint->target, c.target);
  EXPECT_EQ(parsed.endpoint->HostHeader(), c.hostHeader);
}

constexpr auto kWs = Endpoint::Kind::WebSocket;
constexpr auto kHttp = Endpoint::Kind::Http;

INSTANTIATE_TEST_SUITE_P(
    Endpoints, EndpointAccepted,
    ::testing::Values(Accepted{"DevToolsBrowser", "ws://10.0.0.5:9222/devtools/browser/ab-12", kWs,
                               "10.0.0.5", "9222", "/devtools/browser/ab-12", "10.0.0.5:9222"},
                      Accepted{"GridNodeKeepsItsQuery", "ws://grid:4444/session/s1/se/cdp?token=t",
                               kWs, "grid", "4444", "/session/s1/se/cdp?token=t", "grid:4444"},
                      Accepted{"UserInfoIsNotTheHost", "ws://me:pw@host:9222/x", kWs, "host",
                               "9222", "/x", "host:9222"},
                      Accepted{"NoPortMeansTheSchemesOwn", "ws://browsers.example/x", kWs,
                               "browsers.example", "80", "/x", "browsers.example:80"},
                      Accepted{"HttpPort", "http://127.0.0.1:9222", kHttp, "127.0.0.1", "9222", "/",
                               "127.0.0.1:9222"},
                      Accepted{"HttpPortWithSlash", "HTTP://127.0.0.1:9222/", kHttp, "127.0.0.1",
                               "9222", "/", "127.0.0.1:9222"},
                      Accepted{"IPv6", "http://[::1]:9222", kHttp, "::1", "9222", "/",
                               "[::1]:9222"},
                      Accepted{"AtInTheQueryIsNoUserInfo", "ws://h:9222/x?user=a@b", kWs, "h",
                               "9222", "/x?user=a@b", "h:9222"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  const char* url;
  const char* why;    // a part of the message
  const char* shown;  // how the message names the address
};

void PrintTo(const Refused& c, std::ostream* os) {
  *os << c.name;
}

class EndpointRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(EndpointRefused, WithAMessageNamingTheRedactedAddress) {
  const Refused& c = GetParam();
  const ParsedEndpoint parsed = ParseEndpoint(c.url);
  EXPECT_FALSE(parsed.endpoint);
  EXPECT_NE(parsed.error.find(c.why), std::string::npos) << parsed.error;
  EXPECT_NE(parsed.error.find(c.shown), std::string::npos) << parsed.error;
  EXPECT_EQ(parsed.error.find("SECRET"), std::string::npos) << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, EndpointRefused,
    ::testing::Values(
        Refused{"Tls", "wss://u:SECRET@cloud:443/x?k=SECRET", "TLS",
                "wss://cloud:443/x?<redacted>"},
        Refused{"HttpsToo", "https://cloud/", "TLS", "https://cloud/"},
        Refused{"OtherScheme", "ftp://h:21/?k=SECRET", "\"ftp\"", "ftp://h:21/?<redacted>"},
        Refused{"NoScheme", "localhost:9222?k=SECRET", "not an address",
                "localhost:9222?<redacted>"},
        Refused{"NoHost", "ws://:9222/x", "no host", "ws://:9222/x"},
        Refused{"PortZero", "ws://h:0/x", "port", "ws://h:0/x"},
        Refused{"PortTooLarge", "ws://h:70000/x", "port", "ws://h:70000/x"},
        Refused{"PortNotANumber", "http://h:92a2", "port", "http://h:92a2"},
        Refused{"EmptyPort", "http://h:/", "host and port", "http://h:/"},
        Refused{"UnclosedIPv6", "http://[::1:9222", "host and port", "http://[::1:9222"},
        Refused{"HttpWithAPath", "http://h:9222/json/version", "path",
                "http://h:9222/json/version"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndpointRedaction, DropsUserInfoQueryAndFragmentKeepsTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"ws://h:9222/devtools/browser/id", "ws://h:9222/devtools/browser/id"},
      {"ws://user:SECRET@h:9222/p?token=SECRET", "ws://h:9222/p?<redacted>"},
      {"ws://h:9222/p#SECRET", "ws://h:9222/p?<redacted>"},
      {"http://SECRET@h:9222", "http://h:9222"},
      {"ws://a@b@h:1/p", "ws://h:1/p"},
      {"junk?SECRET", "junk?<redacted>"},
      {"me:SECRET@h", "h"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(RedactEndpoint(url), shown) << url;
}

// Passwords with the characters that end a part of an address, given
// unencoded. Every piece of them is distinctive, so that any piece shown
// is caught.
const char* const kSecretPieces[] = {"usr7", "pA55", "w0Rd", "t0K3n"};

struct ReservedInPassword {
  const char* name;
  const char* url;
  const char* shown;  // RedactEndpoint's text, which every message holds
};

void PrintTo(const ReservedInPassword& c, std::ostream* os) {
  *os << c.name;
}

class EndpointPassword : public ::testing::TestWithParam<ReservedInPassword> {};

TEST_P(EndpointPassword, ShowsNoPieceOfItInAnyMessage) {
  using namespace std::chrono_literals;
  const ReservedInPassword& c = GetParam();
  const std::string redacted = RedactEndpoint(c.url);
  const std::string parseError = ParseEndpoint(c.url).error;
  // Nothing listens on port 9 of the loopback: the connection fails either
  // way, with a message.
  const RemoteConnection connection = ConnectEndpoint(c.url, 2s);
  ASSERT_FALSE(connection.transport);
  EXPECT_EQ(redacted, c.shown);
  if (!parseError.empty()) {
    EXPECT_NE(parseError.find(c.shown), std::string::npos) << parseError;
  }
  EXPECT_NE(connection.error.find(c.shown), std::string::npos) << connection.error;
  for (const char* piece : kSecretPieces) {
    EXPECT_EQ(redacted.find(piece), std::string::npos) << redacted;
    EXPECT_EQ(parseError.find(piece), std::string::npos) << parseError;
    EXPECT_EQ(connection.error.find(piece), std::string::npos) << connection.error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, EndpointPassword,
    ::testing::Values(
        ReservedInPassword{"Slash", "ws://usr7:pA55/w0Rd@127.0.0.1:9/devtools/browser/b",
                           "ws://127.0.0.1:9/devtools/browser/b"},
        ReservedInPassword{"SlashWithoutUserName", "ws://pA55/w0Rd@127.0.0.1:9/devtools/browser/b",
                           "ws://127.0.0.1:9/devtools/browser/b"},
        ReservedInPassword{"SlashAndAQuery",
                           "ws://usr7:pA55/w0Rd@127.0.0.1:9/devtools/browser/b?token=t0K3n",
                           "ws://127.0.0.1:9/devtools/browser/b?<redacted>"},
        ReservedInPassword{"SlashOverHttp", "http://usr7:pA55/w0Rd@127.0.0.1:9",
                           "http://127.0.0.1:9"},
        ReservedInPassword{"At", "ws://usr7:pA55@w0Rd@127.0.0.1:9/devtools/browser/b",
                           "ws://127.0.0.1:9/devtools/browser/b"},
        ReservedInPassword{"EncodedAt", "ws://usr7:pA55%40w0Rd@127.0.0.1:9/devtools/browser/b",
                           "ws://127.0.0.1:9/devtools/browser/b"},
        ReservedInPassword{"Percent", "ws://usr7:pA55%w0Rd@127.0.0.1:9/devtools/browser/b",
                           "ws://127.0.0.1:9/devtools/browser/b"},
        ReservedInPassword{"SlashAndAt", "ws://usr7:pA55/w0Rd@x@127.0.0.1:9/b",
                           "ws://127.0.0.1:9/b"},
        // After a "?" or "#", an "@" may as well be a query's: nothing of
        // what follows can be told from a password.
        ReservedInPassword{"QuestionMark", "ws://usr7:pA55?w0Rd@127.0.0.1:9/devtools/browser/b",
                           "ws://<redacted>"},
        ReservedInPassword{"Hash", "ws://usr7:pA55#w0Rd@127.0.0.1:9/devtools/browser/b",
                           "ws://<redacted>"},
        ReservedInPassword{"QuestionMarkOverHttp", "http://pA55?w0Rd@127.0.0.1:9",
                           "http://<redacted>"},
        ReservedInPassword{"AllOfThem", "ws://usr7:pA55/?#@%w0Rd@127.0.0.1:9/b", "ws://<redacted>"},
        ReservedInPassword{"NoScheme", "usr7:pA55/w0Rd@127.0.0.1:9", "127.0.0.1:9"},
        ReservedInPassword{"NoSchemeQuestionMark", "usr7:pA55?w0Rd@127.0.0.1:9", "<redacted>"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace browser::cdp
