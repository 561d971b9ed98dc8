// The byte-level seam under the DevTools connection: whole JSON messages go
// out, whole messages come back. The pipe to a browser of ours and the
// WebSocket to one elsewhere (WebSocketTransport.h) are the real ones; the
// tests bring another that can misbehave on purpose.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/Fd.h"

namespace browser::cdp {

// How large one message from the browser may be unless told otherwise. A page
// of ten thousand rows or a large screenshot is a few megabytes; a message far
// beyond this is a page that would take all the memory to read.
inline constexpr std::size_t kDefaultMessageLimit = std::size_t{64} << 20;

// A message that was larger than the limit: it was read to its end and
// dropped, all but its first bytes, which still tell whose answer it was (the
// browser writes a reply's "id" first and an event's "method" first).
struct OversizedMessage {
  static constexpr std::size_t kHeadBytes = 256;
  std::string head;
  std::size_t bytes = 0;  // its whole length
};

// One message as its bytes come, held only while it stays within the limit;
// past it, only the head is kept and the rest is counted, so that a huge
// message costs no more memory than a small one.
class BoundedMessage {
 public:
  explicit BoundedMessage(std::size_t limit = kDefaultMessageLimit) : limit_(limit) {}
  // Takes effect for the bytes that come from now on.
  void SetLimit(std::size_t limit) { limit_ = limit; }
  [[nodiscard]] std::size_t limit() const { return limit_; }

  void Append(std::string_view bytes);
  // The message has ended: it goes to `out` whole, or to `oversized` as its
  // head. Starts the next one.
  void End(std::vector<std::string>& out, std::vector<OversizedMessage>& oversized);
  [[nodiscard]] bool empty() const { return bytes_ == 0; }
  // What is held in memory for the message so far.
  [[nodiscard]] std::size_t heldBytes() const { return text_.size(); }

 private:
  std::string text_;  // the message so far; its head once it is over the limit
  std::size_t bytes_ = 0;
  std::size_t limit_;
};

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
  // Bounds each message from the other side to `bytes` (the message, without
  // its framing). A larger one is not appended by Receive but kept aside, its
  // head only, for TakeOversized; the transport stays open.
  virtual void SetMessageLimit(std::size_t bytes) = 0;
  // The messages over the limit that Receive has read so far, oldest first,
  // each handed out once.
  [[nodiscard]] virtual std::vector<OversizedMessage> TakeOversized() = 0;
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
  explicit NulFramer(std::size_t limit = kDefaultMessageLimit) : tail_(limit) {}
  void SetLimit(std::size_t limit) { tail_.SetLimit(limit); }
  // Appends the messages that `bytes` completes to `out`; keeps the tail. A
  // message over the limit is set aside for TakeOversized instead.
  void Append(std::string_view bytes, std::vector<std::string>& out);
  [[nodiscard]] std::vector<OversizedMessage> TakeOversized() {
    return std::exchange(oversized_, {});
  }
  // The bytes held for the message not yet ended.
  [[nodiscard]] std::size_t pendingBytes() const { return tail_.heldBytes(); }

 private:
  BoundedMessage tail_;
  std::vector<OversizedMessage> oversized_;
};

// DevTools over the browser's pipe pair: we write to the pipe that is the
// browser's fd 3 and read the one that is its fd 4.
class PipeTransport final : public Transport {
 public:
  // `fromBrowser` is made non-blocking here.
  PipeTransport(util::Fd toBrowser, util::Fd fromBrowser);

  bool Send(std::string_view message) override;
  bool Receive(std::chrono::milliseconds wait, std::vector<std::string>& out) override;
  void SetMessageLimit(std::size_t bytes) override { framer_.SetLimit(bytes); }
  [[nodiscard]] std::vector<OversizedMessage> TakeOversized() override {
    return framer_.TakeOversized();
  }
  void Close() override;
  [[nodiscard]] bool IsClosed() const override { return !toBrowser_.valid(); }
  [[nodiscard]] std::string CloseReason() const override { return closeReason_; }
  [[nodiscard]] int ReadFd() const override { return fromBrowser_.get(); }

 private:
  void CloseBecause(std::string reason);

  util::Fd toBrowser_;
  util::Fd fromBrowser_;
  NulFramer framer_;
  std::string closeReason_;
};

}  // namespace browser::cdp
