/*
 * Sends one HTTP/1.1 request on a private io_context that the calling thread runs. Look-up,
 * connect, write and read form a chain of callbacks, each starting the next on success and ending
 * the chain on error, all sharing Exchange's locals by reference. `step` and `result` keep how far
 * it came, and the answer is filled in from them afterwards. A cancelling thread reaches the chain
 * through the stop function registered with ExchangeCancel.
 */
#include "browser/cdp/HttpExchange.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace browser::cdp {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

}  // namespace

void ExchangeCancel::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // Called with the lock held, so Unwatch cannot return while it runs; the function must not call
  // back into this object, whose mutex is not recursive.
  if (stop_) stop_();
}

bool ExchangeCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool ExchangeCancel::Watch(std::function<void()> stop) {
  std::lock_guard lock(mutex_);
  // Checked under the lock Cancel takes: a cancel comes either before this and is seen, or after
  // it and finds `stop_` set.
  if (cancelled_) return false;
  stop_ = std::move(stop);
  return true;
}

void ExchangeCancel::Unwatch() {
  std::lock_guard lock(mutex_);
  stop_ = nullptr;
}

HttpAnswer Exchange(const Endpoint& server, const HttpRequest& request,
                    std::chrono::milliseconds timeout, ExchangeCancel* cancel) {
  HttpAnswer answer;
  net::io_context ioc;
  // Stopped from the cancelling thread: io_context::stop is safe from any.
  if (cancel && !cancel->Watch([&ioc] { ioc.stop(); })) {
    answer.cancelled = true;
    answer.failure = request.asking + " given up";
    return answer;
  }
  // Declared after `ioc`, so on every return it drops the stop function before the io_context
  // which that function refers to is destroyed.
  struct Unwatch {
    ExchangeCancel* cancel;
    ~Unwatch() {
      if (cancel) cancel->Unwatch();
    }
  } unwatch{cancel};
  tcp::resolver resolver(ioc);
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buffer;
  http::request<http::string_body> message{http::string_to_verb(request.method), request.target,
                                           11};
  message.set(http::field::host, server.HostHeader());
  message.set(http::field::user_agent, "harvester");
  message.keep_alive(false);
  if (!request.authorization.empty())
    message.set(http::field::authorization, request.authorization);
  if (!request.body.empty()) {
    message.set(http::field::content_type, "application/json; charset=utf-8");
    message.body() = request.body;
  }
  // A POST says how long its (empty) body is; the others send no length at
  // all, which some servers take for a body that follows.
  if (!request.body.empty() || message.method() == http::verb::post) message.prepare_payload();
  http::response_parser<http::string_body> parser;
  parser.body_limit(request.bodyLimit);

  // Stays so when the time runs out before any step has ended.
  beast::error_code result = net::error::timed_out;
  std::string step = "looking up the host";
  resolver.async_resolve(
      server.host, server.port,
      [&](beast::error_code ec, const tcp::resolver::results_type& addresses) {
        if (ec) {
          result = ec;
          return;
        }
        step = "connecting";
        // Starts a fresh limit for the stream alone; run_for still bounds the whole. With 5000 ms
        // and a look-up of 2000, this would expire at 7000, but run_for returns at 5000.
        stream.expires_after(timeout);
        stream.async_connect(addresses, [&](beast::error_code ec, const tcp::endpoint&) {
          if (ec) {
            result = ec;
            return;
          }
          step = request.asking;
          http::async_write(stream, message, [&](beast::error_code ec, std::size_t) {
            if (ec) {
              result = ec;
              return;
            }
            http::async_read(stream, buffer, parser,
                             [&](beast::error_code ec, std::size_t) { result = ec; });
          });
        });
      });
  ioc.run_for(timeout);
  // Cancelling midway leaves `result` at its initial error; an answer read completely before the
  // cancel is still returned.
  if (result && cancel && cancel->cancelled()) {
    answer.cancelled = true;
    answer.failure = step + " given up";
    return answer;
  }
  if (result) {
    answer.timedOut = result == net::error::timed_out || result == beast::error::timeout;
    answer.failure = step + " failed (" + result.message() + ")";
    return answer;
  }
  answer.status = static_cast<int>(parser.get().result_int());
  answer.body = std::move(parser.get().body());
  return answer;
}

std::string ShownBody(std::string_view body, std::size_t limit) {
  // With limit 200 and a two-byte character at offsets 199 and 200, body[200] is a continuation
  // byte, so the cut moves back to 199.
  std::size_t end = std::min(limit, body.size());
  // Cut before a character, not inside one: the message may go to a terminal.
  if (end < body.size()) {
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  }
  std::string shown(body.substr(0, end));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  return shown;
}

}  // namespace browser::cdp
