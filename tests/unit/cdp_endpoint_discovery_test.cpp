// Asking a DevTools port for its WebSocket address, against a one-shot Beast
// HTTP server on loopback that answers as a browser, or as something else.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "browser/cdp/Endpoint.h"

namespace browser::cdp {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Answers one request with `status` and `body`, and keeps what was asked.
class OneAnswer {
 public:
  OneAnswer(http::status status, std::string body)
      : acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, status, body = std::move(body)] {
      try {
        tcp::socket socket = acceptor_.accept();
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request);
        target_ = std::string(request.target());
        http::response<http::string_body> response{status, 11};
        response.body() = body;
        response.prepare_payload();
        http::write(socket, response);
      } catch (const std::exception&) {
      }
    });
  }
  ~OneAnswer() { Finish(); }
  OneAnswer(const OneAnswer&) = delete;
  OneAnswer& operator=(const OneAnswer&) = delete;

  [[nodiscard]] Endpoint endpoint() const {
    return {Endpoint::Kind::Http, "127.0.0.1", std::to_string(acceptor_.local_endpoint().port()),
            "/"};
  }
  // What was asked for, once the answer has gone out.
  [[nodiscard]] const std::string& target() {
    Finish();
    return target_;
  }

 private:
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }

  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::string target_;
  std::thread thread_;
};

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
  Discovered found;
  std::string port;
  {
    OneAnswer server(c.status, c.body);
    port = server.endpoint().port;
    found = DiscoverWebSocketUrl(server.endpoint(), 5s);
  }
  EXPECT_EQ(found.webSocketUrl, c.url);
  if (*c.url) {
    EXPECT_TRUE(found.error.empty()) << found.error;
  } else {
    EXPECT_NE(found.error.find(c.error), std::string::npos) << found.error;
    EXPECT_NE(found.error.find("http://127.0.0.1:" + port), std::string::npos) << found.error;
  }
}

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
  OneAnswer server(http::status::ok, R"({"webSocketDebuggerUrl":"ws://h:1/x"})");
  EXPECT_EQ(DiscoverWebSocketUrl(server.endpoint(), 5s).webSocketUrl, "ws://h:1/x");
  EXPECT_EQ(server.target(), "/json/version");
}

}  // namespace
}  // namespace browser::cdp
