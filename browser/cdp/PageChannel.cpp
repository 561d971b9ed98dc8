#include "browser/cdp/PageChannel.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "browser/cdp/JsonText.h"

namespace browser::cdp {

std::string UnguessableName() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  std::string key = "__hv_";
  char hex[3];
  for (int i = 0; i < 12; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", byte(device));
    key += hex;
  }
  return key;
}

namespace {

Json ArgumentList(const Json& args) {
  Json list = Json::array();
  for (const auto& a : args) list.push_back({{"value", a}});
  return list;
}

}  // namespace

PageChannel::PageChannel(Connection& connection, std::string sessionId, Connection::Clock clock)
    : connection_(connection),
      sessionId_(std::move(sessionId)),
      storeKey_(UnguessableName()),
      clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

CallResult PageChannel::Call(std::string_view method, Json params,
                             std::optional<std::chrono::milliseconds> timeout) {
  if (failed_) {
    return CallResult::Failure(
        {CdpErrorKind::Closed, std::string(method), "the browser has failed", {}});
  }
  std::chrono::milliseconds wait = timeout.value_or(callTimeout_);
  if (deadline_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - clock_());
    wait = std::clamp(left, std::chrono::milliseconds(0), wait);
  }
  CallResult r = connection_.Call(method, std::move(params), sessionId_, wait);
  if (!r.ok() && r.error().kind != CdpErrorKind::Protocol && failureObserver_) {
    failureObserver_(r.error());
  }
  return r;
}

bool PageChannel::Post(std::string_view method, Json params, bool expectRefusal) {
  if (failed_) return false;
  return connection_.Post(method, std::move(params), sessionId_, expectRefusal);
}

std::optional<Json> PageChannel::Unwrap(CallResult r) {
  if (!r.ok() || r.result().contains("exceptionDetails") || !r.result().contains("result")) {
    return std::nullopt;
  }
  Json whole = r.TakeResult();
  return std::move(whole["result"]);
}

std::optional<Json> PageChannel::CallFunctionOn(const std::string& objectId,
                                                std::string_view declaration, Json args,
                                                bool byValue, bool userGesture) {
  Json params = {{"objectId", objectId},
                 {"functionDeclaration", declaration},
                 {"arguments", ArgumentList(args)},
                 {"returnByValue", byValue},
                 {"silent", true},
                 {"userGesture", userGesture}};
  return Unwrap(Call("Runtime.callFunctionOn", std::move(params)));
}

std::optional<Json> PageChannel::Evaluate(std::string_view expression, bool byValue) {
  Json params = {{"expression", expression}, {"returnByValue", byValue}, {"silent", true}};
  return Unwrap(Call("Runtime.evaluate", std::move(params)));
}

RemoteObject::~RemoteObject() {
  if (auto channel = channel_.lock(); channel && channel->usable()) {
    // Nobody waits for this: a handle's destructor must not cost a round trip,
    // and an object of a page that has gone is simply refused.
    channel->Post("Runtime.releaseObject", {{"objectId", objectId_}}, true);
  }
}

std::shared_ptr<PageChannel> RemoteObject::channel() const {
  auto channel = channel_.lock();
  if (channel && !channel->usable()) return nullptr;
  return channel;
}

std::optional<Json> RemoteObject::Call(std::string_view declaration, Json args, bool byValue,
                                       bool userGesture) const {
  auto c = channel();
  if (!c) return std::nullopt;
  return c->CallFunctionOn(objectId_, declaration, std::move(args), byValue, userGesture);
}

std::shared_ptr<RemoteObject> AdoptObject(const std::weak_ptr<PageChannel>& channel,
                                          const std::optional<Json>& result) {
  auto objectId = result ? StringMember(*result, "objectId") : std::nullopt;
  if (!objectId) return nullptr;
  return std::make_shared<RemoteObject>(channel, std::move(*objectId));
}

}  // namespace browser::cdp
