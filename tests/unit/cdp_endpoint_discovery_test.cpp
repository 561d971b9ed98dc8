// Asking a DevTools port for its WebSocket address, against a scripted HTTP
// server on loopback that answers as a browser, or as something else.
#include <gtest/gtest.h>

#include "browser/cdp/Endpoint.h"
#include "scripted_http_server.h"

namespace browser::cdp {
namespace {

namespace http = test_http::http;
using test_http::ScriptedHttpServer;
using namespace std::chrono_literals;

// Runs DiscoverWebSocketUrl against a local server that gives one prepared answer. Each row holds
// the answer and either the address that must be found or a part of the error that must be
// reported. The last test looks from the other side, at the request the server received.
struct Answer {
  const char* name;
  http::status status;
  const char* body;
  const char* url;    // the address found; empty when none is
  const char* error;  // a part of the message when none is
};

void PrintTo(const Answer& c, std::ostream* os) {
  *os << c.name;
}

class EndpointDiscovery : public ::testing::TestWithParam<Answer> {};

TEST_P(EndpointDiscovery, TakesTheBrowsersAddressOrSaysWhatCameInstead) {
  const Answer& c = GetParam();
  // The result and the port are declared outside the block because they are checked after the
  // server is gone.
  Discovered found;
  std::string port;
  {
    ScriptedHttpServer server({{c.status, c.body}});
    port = server.endpoint().port;
    found = DiscoverWebSocketUrl(server.endpoint(), 5s);
  }
  EXPECT_EQ(found.webSocketUrl, c.url);
  // Tests the first character: an empty url starts with the terminating zero, so such a row goes
  // to the branch that expects an error.
  if (*c.url) {
    EXPECT_TRUE(found.error.empty()) << found.error;
  } else {
    EXPECT_NE(found.error.find(c.error), std::string::npos) << found.error;
    // The error also has to name the address that was asked, including the port this server was
    // listening on.
    EXPECT_NE(found.error.find("http://127.0.0.1:" + port), std::string::npos) << found.error;
  }
}

// The Browser row gives port 1, not the server's own, so the address has to be taken from the
// answer as it stands. The body of HostNameRefused ends in a line break, which must be gone before
// the closing bracket.
INSTANTIATE_TEST_SUITE_P(
    Answers, EndpointDiscovery,
    ::testing::Values(
        Answer{
            "Browser", http::status::ok,
            R"({"Browser":"HeadlessChrome","webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/browser/b"})",
            "ws://127.0.0.1:1/devtools/browser/b", ""},
        Answer{"HostNameRefused", http::status::internal_server_error,
               "Host header is specified and is not an IP address or localhost.\n", "",
               "answered 500 (Host header is specified and is not an IP address or localhost.)"},
        Answer{"NotFound", http::status::not_found, "", "", "answered 404"},
        Answer{"NoAddressInIt", http::status::ok, R"({"Browser":"x"})", "",
               "names no webSocketDebuggerUrl"},
        Answer{"NotJson", http::status::ok, "<html>a web server</html>", "",
               "names no webSocketDebuggerUrl"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndpointDiscovery, AsksForJsonVersion) {
  ScriptedHttpServer server({{http::status::ok, R"({"webSocketDebuggerUrl":"ws://h:1/x"})"}});
  EXPECT_EQ(DiscoverWebSocketUrl(server.endpoint(), 5s).webSocketUrl, "ws://h:1/x");
  // Stops the test if the number of requests is not one, because the lines below read the first
  // entry.
  ASSERT_EQ(server.asked().size(), 1u);
  EXPECT_EQ(server.asked()[0].method, "GET");
  EXPECT_EQ(server.asked()[0].target, "/json/version");
}

}  // namespace
}  // namespace browser::cdp
