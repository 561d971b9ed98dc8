// DevTools over a WebSocket, for a browser that runs elsewhere.
//
// Beast's streams are not thread-safe, so one thread of our own owns the
// socket: it reads whole messages into a queue and wakes an eventfd (the
// descriptor the application's loop watches, as it watches the pipe), and it
// writes what Send hands it, one message after another. It reads a message
// piece by piece, so that one over the limit is dropped as it comes instead
// of being held whole or ending the connection.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "browser/cdp/Endpoint.h"
#include "browser/cdp/Transport.h"

namespace browser::cdp {

class WebSocketTransport final : public Transport {
 public:
  struct Opened {
    std::unique_ptr<WebSocketTransport> transport;
    std::string error;  // when transport is null
  };
  // Connects to a ws:// endpoint and completes the handshake within
  // `timeout`. `address` names the endpoint in messages (redacted).
  static Opened Open(const Endpoint& endpoint, std::string address,
                     std::chrono::milliseconds timeout);

  ~WebSocketTransport() override;

  bool Send(std::string_view message) override;
  bool Receive(std::chrono::milliseconds wait, std::vector<std::string>& out) override;
  void SetMessageLimit(std::size_t bytes) override;
  [[nodiscard]] std::vector<OversizedMessage> TakeOversized() override;
  // Says goodbye (a close frame, a short wait for the answer) and joins the
  // socket's thread. Idempotent.
  void Close() override;
  [[nodiscard]] bool IsClosed() const override;
  [[nodiscard]] std::string CloseReason() const override;
  [[nodiscard]] int ReadFd() const override;

 private:
  struct Impl;
  explicit WebSocketTransport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace browser::cdp
