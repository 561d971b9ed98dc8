// The byte-level seam under the DevTools connection: whole JSON messages go
// out, whole messages come back. The pipe to a browser of ours and the
// WebSocket to one elsewhere (WebSocketTransport.h) are the real ones; the
// tests bring another that can misbehave on purpose.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "browser/cdp/Fd.h"

namespace browser::cdp {

class Transport {
 public:
  virtual ~Transport() = default;
  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends one message. False when the other side is gone; the transport is
  // closed from then on.
  virtual bool Send(std::string_view message) = 0;
  // Waits up to `wait` for something to arrive, then takes everything there
  // is without waiting again, appending each complete message to `out`.
  // False once the other side has gone (EOF or a read error); the messages
  // that came before that are still appended.
  virtual bool Receive(std::chrono::milliseconds wait, std::vector<std::string>& out) = 0;
  virtual void Close() = 0;
  [[nodiscard]] virtual bool IsClosed() const = 0;
  // Why the transport closed, for the operator ("end of file", "Broken pipe").
  [[nodiscard]] virtual std::string CloseReason() const = 0;
  // A descriptor that becomes readable when Receive has something to do, for
  // an event loop to watch; -1 when there is none (closed, or a test double).
  [[nodiscard]] virtual int ReadFd() const { return -1; }
};

// The browser ends every message with one NUL byte. Bytes arrive in pieces of
// any size: a message may be split over reads and one read may carry several.
class NulFramer {
 public:
  // Appends the messages that `bytes` completes to `out`; keeps the tail.
  void Append(std::string_view bytes, std::vector<std::string>& out);
  [[nodiscard]] std::size_t pendingBytes() const { return tail_.size(); }

 private:
  std::string tail_;
};

// DevTools over the browser's pipe pair: we write to the pipe that is the
// browser's fd 3 and read the one that is its fd 4.
class PipeTransport final : public Transport {
 public:
  // `fromBrowser` is made non-blocking here.
  PipeTransport(Fd toBrowser, Fd fromBrowser);

  bool Send(std::string_view message) override;
  bool Receive(std::chrono::milliseconds wait, std::vector<std::string>& out) override;
  void Close() override;
  [[nodiscard]] bool IsClosed() const override { return !toBrowser_.valid(); }
  [[nodiscard]] std::string CloseReason() const override { return closeReason_; }
  [[nodiscard]] int ReadFd() const override { return fromBrowser_.get(); }

 private:
  void CloseBecause(std::string reason);

  Fd toBrowser_;
  Fd fromBrowser_;
  NulFramer framer_;
  std::string closeReason_;
};

}  // namespace browser::cdp
