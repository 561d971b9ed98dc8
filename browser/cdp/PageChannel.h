// The page session as the document handles see it: calls into the page's
// main world, remote objects released with their last holder, and the one
// flag that makes every call fail at once after the browser failed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser/cdp/Connection.h"

namespace browser::cdp {

// A name for something of ours in the page's global scope that the page's
// own scripts will not trip on or guess ("__hv_" and 24 random hex digits).
std::string UnguessableName();

class PageChannel {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // `clock` lets tests put the page's deadline on the connection's clock.
  PageChannel(Connection& connection, std::string sessionId, Connection::Clock clock = {});
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // A command to the page session, with the channel's time-out unless one is
  // given, and never beyond the page's deadline. Fails at once once the
  // browser failed.
  CallResult Call(std::string_view method, Json params = Json::object(),
                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  void SetCallTimeout(std::chrono::milliseconds timeout) { callTimeout_ = timeout; }
  // The moment by which the page that is loading must have come; none: no
  // page is due. A renderer held by a script that never ends answers no call,
  // and a call that waited out the channel's time-out on it would cost the
  // run far more than the page's own time-out: calls end at the deadline,
  // and one made after it gets no wait at all.
  void SetDeadline(std::optional<TimePoint> deadline) { deadline_ = deadline; }
  [[nodiscard]] std::optional<TimePoint> deadline() const { return deadline_; }
  bool Post(std::string_view method, Json params = Json::object(), bool expectRefusal = false);

  // Runs `declaration` (a JavaScript function) with `this` bound to the remote
  // object and `args` as its plain-value arguments. Gives the result as a
  // DevTools RemoteObject ("value" when byValue, else "objectId"), or nothing
  // when the call failed or the script threw.
  std::optional<Json> CallFunctionOn(const std::string& objectId, std::string_view declaration,
                                     Json args, bool byValue, bool userGesture = false);
  // Evaluates an expression in the top document's main world, the same way.
  std::optional<Json> Evaluate(std::string_view expression, bool byValue);

  [[nodiscard]] bool usable() const { return !failed_ && !connection_.closed(); }
  void MarkFailed() { failed_ = true; }
  [[nodiscard]] const std::string& sessionId() const { return sessionId_; }
  [[nodiscard]] Connection& connection() { return connection_; }

  // The name under which the page keeps this session's element arrays. Not
  // enumerable and unguessable, so the page's own scripts do not trip on it.
  [[nodiscard]] const std::string& storeKey() const { return storeKey_; }
  [[nodiscard]] std::int64_t NewSlotId() { return ++lastSlot_; }

  // Told about every failed call that was not a refusal (time-outs, a lost
  // connection): the browser decides whether it is a failure of the browser.
  void SetFailureObserver(std::function<void(const CdpError&)> observer) {
    failureObserver_ = std::move(observer);
  }

 private:
  std::optional<Json> Unwrap(CallResult r);

  Connection& connection_;
  std::string sessionId_;
  std::string storeKey_;
  std::int64_t lastSlot_ = 0;
  bool failed_ = false;
  std::chrono::milliseconds callTimeout_ = Connection::kDefaultTimeout;
  std::optional<TimePoint> deadline_;
  Connection::Clock clock_;
  std::function<void(const CdpError&)> failureObserver_;
};

// One remote object of the page (a document, a window), released in the
// browser when its last holder lets go, without waiting for the reply. It
// outlives neither the browser nor the page: calls through a dead one fail.
class RemoteObject {
 public:
  RemoteObject(std::weak_ptr<PageChannel> channel, std::string objectId)
      : channel_(std::move(channel)), objectId_(std::move(objectId)) {}
  ~RemoteObject();
  RemoteObject(const RemoteObject&) = delete;
  RemoteObject& operator=(const RemoteObject&) = delete;

  [[nodiscard]] const std::string& id() const { return objectId_; }
  // The channel, if the browser is still there to talk to.
  [[nodiscard]] std::shared_ptr<PageChannel> channel() const;
  [[nodiscard]] const std::weak_ptr<PageChannel>& weakChannel() const { return channel_; }

  std::optional<Json> Call(std::string_view declaration, Json args, bool byValue,
                           bool userGesture = false) const;

 private:
  std::weak_ptr<PageChannel> channel_;
  std::string objectId_;
};

// A remote object from a CallFunctionOn / Evaluate result, if it holds one.
std::shared_ptr<RemoteObject> AdoptObject(const std::weak_ptr<PageChannel>& channel,
                                          const std::optional<Json>& result);

}  // namespace browser::cdp
