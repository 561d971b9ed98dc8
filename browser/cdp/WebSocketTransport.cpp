#include "browser/cdp/WebSocketTransport.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace browser::cdp {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// How long our goodbye waits for the other side's.
constexpr std::chrono::seconds kCloseGrace{1};

std::string Why(const beast::error_code& ec, const websocket::close_reason& reason) {
  if (ec == websocket::error::closed) {
    std::string text = "the other side ended the WebSocket";
    if (!reason.reason.empty()) text += " (" + std::string(reason.reason.c_str()) + ")";
    return text;
  }
  if (ec == net::error::eof || ec == net::error::connection_reset) {
    return "the other side went away (" + ec.message() + ")";
  }
  return ec.message();
}

}  // namespace

struct WebSocketTransport::Impl {
  explicit Impl(std::string address) : address(std::move(address)) {}

  // --- the socket's thread only, once it runs ---
  void Read() {
    ws.async_read_some(net::buffer(chunk), [this](beast::error_code ec, std::size_t bytes) {
      if (ec) {
        readEnded = true;
        End(Why(ec, ws.reason()));
        return;
      }
      message.SetLimit(limit.load(std::memory_order_relaxed));
      message.Append(std::string_view(chunk.data(), bytes));
      if (ws.is_message_done()) {
        {
          std::lock_guard lock(mutex);
          message.End(inbox, oversized);
        }
        Wake();
      }
      Read();
    });
  }

  void Enqueue(std::string message) {
    if (closing) return;
    writes.push_back(std::move(message));
    if (writes.size() == 1) Write();
  }

  void Write() {
    ws.async_write(net::buffer(writes.front()), [this](beast::error_code ec, std::size_t) {
      if (ec) {
        End(Why(ec, ws.reason()));
        return;
      }
      writes.pop_front();
      if (!writes.empty() && !closing) Write();
    });
  }

  void SayGoodbye() {
    closing = true;
    if (!readEnded) {
      ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
      return;
    }
    // The other side is gone or has said goodbye itself: a closing handshake
    // would only wait for an answer that never comes.
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

  // --- any thread ---
  void End(std::string why) {
    {
      std::lock_guard lock(mutex);
      if (ended) return;
      ended = true;
      reason = "the connection to " + address + " was closed: " + why;
    }
    Wake();
  }

  void Wake() const {
    const std::uint64_t one = 1;
    // A full counter still wakes the reader; nothing else can go wrong here.
    [[maybe_unused]] const auto written = ::write(wake.get(), &one, sizeof one);
  }

  // --- the owner's thread ---
  void Drain() const {
    std::uint64_t count = 0;
    while (::read(wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
  }

  void Stop() {
    if (!runner.joinable()) return;
    net::post(ioc, [this] { SayGoodbye(); });
    runner.join();
  }

  std::string address;
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  std::vector<char> chunk = std::vector<char>(64 * 1024);
  BoundedMessage message;  // the one being read
  std::deque<std::string> writes;
  bool closing = false;
  bool readEnded = false;
  util::Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::thread runner;

  mutable std::mutex mutex;
  std::vector<std::string> inbox;           // guarded
  std::vector<OversizedMessage> oversized;  // guarded
  std::atomic<std::size_t> limit{kDefaultMessageLimit};
  bool ended = false;  // guarded: the socket's thread saw the end
  std::string reason;  // guarded

  bool closed = false;  // the owner has seen the end or closed it
};

WebSocketTransport::Opened WebSocketTransport::Open(const Endpoint& endpoint, std::string address,
                                                    std::chrono::milliseconds timeout) {
  Opened opened;
  auto impl = std::make_unique<Impl>(address);
  if (!impl->wake.valid()) {
    opened.error = "cannot create an eventfd: " + util::ErrnoText(errno);
    return opened;
  }
  Impl& s = *impl;
  // No limit of Beast's: one over it would end the connection. Ours drops
  // the message alone.
  s.ws.read_message_max(0);
  s.ws.auto_fragment(false);
  s.ws.text(true);
  s.ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::user_agent, "harvester");
  }));

  // The handshake runs on this thread, bounded by the stream's own timer and
  // by run_for for the name look-up, which no timer covers.
  tcp::resolver resolver(s.ioc);
  beast::error_code result = net::error::timed_out;
  // The host is not named on its own: `address` says it where it can be
  // told, and where it cannot, it may be a piece of a password.
  std::string step = "looking up the host";
  const std::string host = endpoint.HostHeader();
  resolver.async_resolve(endpoint.host, endpoint.port,
                         [&](beast::error_code ec, const tcp::resolver::results_type& found) {
                           if (ec) {
                             result = ec;
                             return;
                           }
                           step = "connecting";
                           beast::get_lowest_layer(s.ws).expires_after(timeout);
                           beast::get_lowest_layer(s.ws).async_connect(
                               found, [&](beast::error_code ec, const tcp::endpoint&) {
                                 if (ec) {
                                   result = ec;
                                   return;
                                 }
                                 step = "the WebSocket handshake";
                                 s.ws.async_handshake(host, endpoint.target,
                                                      [&](beast::error_code ec) { result = ec; });
                               });
                         });
  s.ioc.run_for(timeout);
  if (result) {
    opened.error =
        "cannot connect to " + address + ": " + step + " failed (" + result.message() + ")";
    return opened;
  }
  // From here the WebSocket keeps its own time for the closing handshake, and
  // none for quiet periods: a browser may rightly say nothing for minutes.
  beast::get_lowest_layer(s.ws).expires_never();
  websocket::stream_base::timeout timeouts =
      websocket::stream_base::timeout::suggested(beast::role_type::client);
  timeouts.handshake_timeout = kCloseGrace;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  s.ws.set_option(timeouts);

  s.ioc.restart();
  s.Read();
  s.runner = std::thread([&s] { s.ioc.run(); });
  opened.transport.reset(new WebSocketTransport(std::move(impl)));
  return opened;
}

WebSocketTransport::WebSocketTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketTransport::~WebSocketTransport() {
  Close();
}

bool WebSocketTransport::Send(std::string_view message) {
  if (impl_->closed) return false;
  {
    std::lock_guard lock(impl_->mutex);
    // What is still queued is for Receive; a send only needs to know the end.
    if (impl_->ended) return false;
  }
  net::post(impl_->ioc, [impl = impl_.get(), text = std::string(message)]() mutable {
    impl->Enqueue(std::move(text));
  });
  return true;
}

bool WebSocketTransport::Receive(std::chrono::milliseconds wait, std::vector<std::string>& out) {
  if (impl_->closed) return false;
  if (!util::WaitReadable(impl_->wake.get(), wait)) return true;
  impl_->Drain();
  bool ended = false;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& message : impl_->inbox) out.push_back(std::move(message));
    impl_->inbox.clear();
    ended = impl_->ended;
  }
  if (!ended) return true;
  Close();
  return false;
}

void WebSocketTransport::SetMessageLimit(std::size_t bytes) {
  impl_->limit.store(bytes, std::memory_order_relaxed);
}

std::vector<OversizedMessage> WebSocketTransport::TakeOversized() {
  std::lock_guard lock(impl_->mutex);
  return std::exchange(impl_->oversized, {});
}

void WebSocketTransport::Close() {
  if (impl_->closed) return;
  impl_->closed = true;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->ended) {
      impl_->ended = true;
      impl_->reason = "the connection to " + impl_->address + " was closed by us";
    }
  }
  impl_->Stop();
}

bool WebSocketTransport::IsClosed() const {
  return impl_->closed;
}

std::string WebSocketTransport::CloseReason() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->reason;
}

int WebSocketTransport::ReadFd() const {
  return impl_->closed ? -1 : impl_->wake.get();
}

}  // namespace browser::cdp
