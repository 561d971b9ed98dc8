#include "browser/cdp/SessionRouter.h"

#include <algorithm>

#include "browser/cdp/JsonText.h"

namespace browser::cdp {

SessionRouter::SessionRouter(Connection& connection) : connection_(connection) {
  connection_.SetEventSink([this](Event event) { Take(std::move(event)); });
}

SessionRouter::~SessionRouter() {
  connection_.SetEventSink(nullptr);
}

std::unique_ptr<SessionRouter::Member> SessionRouter::Join(Routes routes) {
  std::unique_ptr<Member> member(new Member(*this, std::move(routes)));
  members_.push_back(member.get());
  return member;
}

SessionRouter::Member::~Member() {
  std::erase(router_.members_, this);
}

bool SessionRouter::Member::DispatchOneEvent() {
  if (events_.empty()) return false;
  Event event = std::move(events_.front());
  events_.pop_front();
  if (handler_) handler_(event);
  return true;
}

void SessionRouter::Member::DropQueuedEvents() {
  std::erase_if(events_, [](const Event& e) { return !e.failure; });
}

void SessionRouter::Take(Event event) {
  if (event.failure) {
    // Every page has lost its browser, and each tells its own operator.
    for (Member* member : members_) member->events_.push_back(event);
    return;
  }
  Member* owner = OwnerOf(event);
  if (!owner) {
    LetGo(event);
    return;
  }
  if (owner->routes_.onArrival) owner->routes_.onArrival(event);
  owner->events_.push_back(std::move(event));
}

SessionRouter::Member* SessionRouter::OwnerOf(const Event& event) const {
  Member* owner = nullptr;
  if (!event.sessionId.empty()) {
    owner = BySession(event.sessionId);
  } else if (event.method.starts_with("Target.") && event.params.is_object()) {
    // A new target names its context; its detaching names only the session.
    if (auto info = event.params.find("targetInfo"); info != event.params.end()) {
      owner = ByContext(Text(*info, "browserContextId"));
    }
    if (!owner) owner = BySession(Text(event.params, "sessionId"));
  }
  return owner ? owner : DefaultMember();
}

SessionRouter::Member* SessionRouter::BySession(const std::string& sessionId) const {
  if (sessionId.empty()) return nullptr;
  for (Member* member : members_) {
    if (member->routes_.ownsSession && member->routes_.ownsSession(sessionId)) return member;
  }
  return nullptr;
}

SessionRouter::Member* SessionRouter::ByContext(const std::string& browserContextId) const {
  if (browserContextId.empty()) return nullptr;
  for (Member* member : members_) {
    if (member->context_ == browserContextId) return member;
  }
  return nullptr;
}

SessionRouter::Member* SessionRouter::DefaultMember() const {
  for (Member* member : members_) {
    if (member->context_ && member->context_->empty()) return member;
  }
  return nullptr;
}

void SessionRouter::LetGo(const Event& event) {
  // A target of a context whose page has gone, or that never was ours: our
  // session to it is all we let go of, so its fate is not decided here.
  if (event.method != "Target.attachedToTarget") return;
  const std::string sessionId = Text(event.params, "sessionId");
  if (!sessionId.empty()) {
    connection_.Post("Target.detachFromTarget", {{"sessionId", sessionId}}, {}, true);
  }
}

}  // namespace browser::cdp
