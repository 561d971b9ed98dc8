// A loopback HTTP server that answers from a script, one request per
// connection and one reply per request, and keeps what it was asked: it
// stands for a DevTools port, a WebDriver server or a web hook, well-behaved
// or not.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/cdp/Endpoint.h"

namespace test_http {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct Reply {
  http::status status = http::status::ok;
  std::string body = {};
  // Takes the request and never answers: the connection stays open until
  // the client gives up.
  bool silent = false;
};

struct Asked {
  std::string method;
  std::string target;
  std::string body;
  std::string contentType;
  std::string authorization;
};

class ScriptedHttpServer {
 public:
  explicit ScriptedHttpServer(std::vector<Reply> script)
      : script_(std::move(script)), acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
    Accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~ScriptedHttpServer() {
    net::post(ioc_, [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
      if (stream_) stream_->socket().close(ignored);
    });
    thread_.join();
  }
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  [[nodiscard]] std::string port() const {
    return std::to_string(acceptor_.local_endpoint().port());
  }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + port(); }
  [[nodiscard]] browser::cdp::Endpoint endpoint() const {
    return {browser::cdp::Endpoint::Kind::Http, "127.0.0.1", port(), "/"};
  }
  // The requests so far, in order. A client's call has returned only once its
  // request is here: the server keeps it before it answers.
  [[nodiscard]] std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  // --- the server's thread ---
  void Accept() {
    if (next_ >= script_.size()) return;
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      stream_ = std::make_unique<beast::tcp_stream>(std::move(socket));
      buffer_.clear();
      request_ = {};
      http::async_read(*stream_, buffer_, request_, [this](beast::error_code ec, std::size_t) {
        if (ec) return Done();  // it left before asking: the same reply waits for the next
        {
          std::lock_guard lock(mutex_);
          asked_.push_back({std::string(request_.method_string()), std::string(request_.target()),
                            request_.body(), std::string(request_[http::field::content_type]),
                            std::string(request_[http::field::authorization])});
        }
        const Reply& reply = script_[next_++];
        if (reply.silent) {
          // Only the client's end (or ours) ends this read.
          request_ = {};
          http::async_read(*stream_, buffer_, request_,
                           [this](beast::error_code, std::size_t) { Done(); });
          return;
        }
        response_ = {reply.status, 11};
        response_.body() = reply.body;
        response_.set(http::field::content_type, "application/json; charset=utf-8");
        response_.keep_alive(false);
        response_.prepare_payload();
        http::async_write(*stream_, response_, [this](beast::error_code, std::size_t) { Done(); });
      });
    });
  }

  void Done() {
    beast::error_code ignored;
    if (stream_) stream_->socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.reset();
    Accept();
  }

  std::vector<Reply> script_;
  std::size_t next_ = 0;
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::unique_ptr<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
  mutable std::mutex mutex_;
  std::vector<Asked> asked_;  // guarded
  std::thread thread_;
};

}  // namespace test_http
