// A WebDriver server on loopback that lends browsers the test started, and
// answers each new-session request when the test says: at once, later, or
// never, as a Grid does that queues requests beyond its free slots. Requests
// are taken side by side, each connection on a thread of its own, and
// numbered in the order they come (0, 1, ...); session n is "s-<n+1>". It
// tells whether a request still held was given up by its client (the
// connection closed), and which sessions were deleted.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class FakeWebDriver {
 public:
  struct Answer {
    std::string debuggerAddress;  // host:port of the lent browser's DevTools
    std::string refusal;          // when not empty: "session not created" with these words
  };
  static Answer Lend(const std::string& devToolsPort) { return {"127.0.0.1:" + devToolsPort, {}}; }
  static Answer Refuse(const std::string& words) { return {{}, words}; }

  // `script[n]` answers request n as soon as it comes; the requests after
  // the script are held until Give.
  explicit FakeWebDriver(std::vector<Answer> script)
      : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    for (std::size_t n = 0; n < script.size(); ++n) answers_[static_cast<int>(n)] = script[n];
    accepting_ = std::thread([this] { Accept(); });
  }
  ~FakeWebDriver() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    accepting_.join();
    for (std::thread& t : connections_) t.join();
  }
  FakeWebDriver(const FakeWebDriver&) = delete;
  FakeWebDriver& operator=(const FakeWebDriver&) = delete;

  [[nodiscard]] std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  // Answers request n, now if it waits, else when it comes.
  void Give(int n, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[n] = std::move(answer);
    changed_.notify_all();
  }
  // New-session requests taken so far.
  [[nodiscard]] int asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Request n has come and waits for its answer.
  [[nodiscard]] bool Holding(int n) const {
    std::lock_guard lock(mutex_);
    return n < asked_ && !answered_.count(n) && !gone_.count(n);
  }
  // Request n's client closed its connection before any answer.
  [[nodiscard]] bool Gone(int n) const {
    std::lock_guard lock(mutex_);
    return gone_.count(n) > 0;
  }
  // The ids of the sessions deleted, in order.
  [[nodiscard]] std::vector<std::string> deleted() const {
    std::lock_guard lock(mutex_);
    return deleted_;
  }

 private:
  using tcp = boost::asio::ip::tcp;

  // Polls, so that the destructor ends it without a connection of its own.
  void Accept() {
    const int fd = acceptor_.native_handle();
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      boost::system::error_code ec;
      tcp::socket socket(ioc_);
      acceptor_.accept(socket, ec);
      if (ec) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back(
          [this, s = std::make_shared<tcp::socket>(std::move(socket))] { Serve(*s); });
    }
  }

  void Serve(tcp::socket& socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code ec;
    http::read(socket, buffer, request, ec);
    if (ec) return;
    http::response<http::string_body> response{http::status::ok, 11};
    const std::string target(request.target());
    if (request.method() == http::verb::post && target == "/session") {
      const std::optional<std::pair<int, Answer>> answer = Wait(socket);
      if (!answer) return;
      response.body() = Said(answer->first, answer->second, response);
    } else if (request.method() == http::verb::delete_ && target.starts_with("/session/")) {
      std::lock_guard lock(mutex_);
      deleted_.push_back(target.substr(9));
      response.body() = R"({"value":null})";
    } else {
      response.result(http::status::not_found);
      response.body() = R"({"value":{"error":"unknown command","message":"not here"}})";
    }
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.keep_alive(false);
    response.prepare_payload();
    http::write(socket, response, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  // Request n's answer once the test gives it; none when its client goes
  // first, or the server stops.
  std::optional<std::pair<int, Answer>> Wait(tcp::socket& socket) {
    std::unique_lock lock(mutex_);
    const int n = asked_++;
    for (;;) {
      if (auto found = answers_.find(n); found != answers_.end()) {
        answered_.insert(n);
        return std::pair(n, found->second);
      }
      if (stopping_) return std::nullopt;
      // A client that has gone leaves its end readable with nothing to read.
      pollfd p{socket.native_handle(), POLLIN | POLLRDHUP, 0};
      char byte = 0;
      if (::poll(&p, 1, 0) > 0 &&
          ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
        gone_.insert(n);
        return std::nullopt;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

  static std::string Said(int n, const Answer& answer,
                          boost::beast::http::response<boost::beast::http::string_body>& response) {
    using nlohmann::json;
    if (!answer.refusal.empty()) {
      response.result(boost::beast::http::status::internal_server_error);
      return json{{"value", {{"error", "session not created"}, {"message", answer.refusal}}}}
          .dump();
    }
    return json{{"value",
                 {{"sessionId", "s-" + std::to_string(n + 1)},
                  {"capabilities",
                   {{"browserName", "chrome"},
                    {"goog:chromeOptions", {{"debuggerAddress", answer.debuggerAddress}}}}}}}}
        .dump();
  }

  boost::asio::io_context ioc_;
  tcp::acceptor acceptor_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  bool stopping_ = false;
  std::map<int, Answer> answers_;
  int asked_ = 0;
  std::set<int> answered_;
  std::set<int> gone_;
  std::vector<std::string> deleted_;
  std::vector<std::thread> connections_;
  std::thread accepting_;
};

}  // namespace fakes
