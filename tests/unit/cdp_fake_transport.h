// A transport for the connection's tests: it delivers exactly the bytes a test
// asks for (whole, split, merged, malformed), answers commands through a
// responder the test supplies, can vanish like a dead browser, and keeps the
// connection's clock, which moves only while the connection waits for bytes
// that never come.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "browser/cdp/Connection.h"
#include "browser/cdp/Transport.h"

namespace browser::cdp::testing {

class FakeTransport final : public Transport {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // One message as the browser frames it.
  static std::string Frame(const Json& message) { return message.dump() + std::string(1, '\0'); }
  static std::string Reply(std::int64_t id, Json result) {
    return Frame({{"id", id}, {"result", std::move(result)}});
  }
  static std::string ErrorReply(std::int64_t id, std::string message) {
    return Frame({{"id", id}, {"error", {{"code", -32000}, {"message", std::move(message)}}}});
  }
  static std::string EventFrame(std::string method, Json params = Json::object()) {
    return Frame({{"method", std::move(method)}, {"params", std::move(params)}});
  }

  // Queues raw bytes; each Receive delivers one queued piece.
  void Deliver(std::string bytes) { arrivals_.push_back(std::move(bytes)); }
  [[nodiscard]] bool HasArrivals() const { return !arrivals_.empty(); }
  // After the queued pieces, the other side is gone.
  void DisconnectAfterDelivery() { disconnectWhenDrained_ = true; }
  // Writing fails from now on, as with a browser that died.
  void BreakPipe() { brokenPipe_ = true; }
  // Called with every command sent; may Deliver the answer.
  std::function<void(const Json& command)> onSend;

  [[nodiscard]] const std::vector<Json>& sent() const { return sent_; }
  [[nodiscard]] Connection::Clock clock() {
    return [this] { return now_; };
  }
  [[nodiscard]] TimePoint now() const { return now_; }

  bool Send(std::string_view message) override {
    if (closed_) return false;
    if (brokenPipe_) {
      closed_ = true;
      reason_ = "Broken pipe";
      return false;
    }
    sent_.push_back(Json::parse(message));
    if (onSend) onSend(sent_.back());
    return true;
  }

  bool Receive(std::chrono::milliseconds wait, std::vector<std::string>& out) override {
    if (closed_) return false;
    if (!arrivals_.empty()) {
      framer_.Append(arrivals_.front(), out);
      arrivals_.pop_front();
      return true;
    }
    if (disconnectWhenDrained_) {
      closed_ = true;
      reason_ = "end of file";
      return false;
    }
    now_ += wait;  // nothing will come: the whole wait passes
    return true;
  }

  void SetMessageLimit(std::size_t bytes) override { framer_.SetLimit(bytes); }
  [[nodiscard]] std::vector<OversizedMessage> TakeOversized() override {
    return framer_.TakeOversized();
  }
  // What the framer holds of a message not yet ended.
  [[nodiscard]] std::size_t pendingBytes() const { return framer_.pendingBytes(); }

  void Close() override {
    if (!closed_) reason_ = "closed by us";
    closed_ = true;
  }
  [[nodiscard]] bool IsClosed() const override { return closed_; }
  [[nodiscard]] std::string CloseReason() const override { return reason_; }

 private:
  std::deque<std::string> arrivals_;
  std::vector<Json> sent_;
  NulFramer framer_;
  TimePoint now_{};
  bool disconnectWhenDrained_ = false;
  bool brokenPipe_ = false;
  bool closed_ = false;
  std::string reason_;
};

}  // namespace browser::cdp::testing
