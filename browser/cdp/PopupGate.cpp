#include "browser/cdp/PopupGate.h"

#include "browser/cdp/JsonText.h"

namespace browser::cdp {

void PopupGate::OnArrival(const Event& event) {
  if (event.sessionId.empty()) {
    if (event.method == "Target.attachedToTarget") {
      Attached(event.params);
    } else if (event.method == "Target.detachedFromTarget") {
      popups_.erase(Text(event.params, "sessionId"));
    }
    return;
  }
  if (event.method != "Fetch.requestPaused") return;
  auto it = popups_.find(event.sessionId);
  if (it != popups_.end()) RequestPaused(event.sessionId, it->second, event.params);
}

void PopupGate::Attached(const Json& params) {
  const std::string sessionId = Text(params, "sessionId");
  const Json& info = params.contains("targetInfo") ? params["targetInfo"] : Json();
  if (!OfOurContext(info)) {
    // Another client's target in a shared browser. Resuming it would let a
    // pop-up of theirs send its requests before their gate holds them (any
    // one client's resume runs a paused target), so we only let go of our
    // session to it; its owner's decision stands.
    connection_.Post("Target.detachFromTarget", {{"sessionId", sessionId}}, {}, true);
    return;
  }
  const bool ours =
      !opener_.empty() && Text(info, "type") == "page" && Text(info, "openerId") == opener_;
  if (ours) {
    popups_[sessionId] = Popup{Text(info, "targetId"), State::Undecided, {}};
    // Resumed only once interception is on: the browser sets interception
    // up on a thread of its own and may resume the pop-up before it is
    // done, so a pop-up resumed on the heels of Fetch.enable could send its
    // first request unheld.
    connection_.PostThen(
        "Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}}, sessionId,
        [&connection = connection_, self = std::weak_ptr<PopupGate*>(self_), sessionId] {
          // Also when it was refused meanwhile: a pop-up held paused
          // would hold up its opener until it is gone, and its requests
          // stay held. One refused meanwhile is closed first, so that it
          // never runs. The gate itself may be gone by then (its page
          // closed while others share the connection): then only the
          // connection is used.
          auto gate = self.lock();
          if (gate) (*gate)->Resumed(sessionId);
          connection.Post("Runtime.runIfWaitingForDebugger", Json::object(), sessionId, true);
        });
    return;
  }
  // Workers, pages we did not open and the like: nothing to decide.
  if (params.value("waitingForDebugger", false)) {
    connection_.Post("Runtime.runIfWaitingForDebugger", Json::object(), sessionId);
  }
}

void PopupGate::RequestPaused(const std::string& sessionId, Popup& popup, const Json& params) {
  const std::string requestId = Text(params, "requestId");
  switch (popup.state) {
    case State::Undecided:
      popup.heldRequests.push_back(requestId);
      break;
    case State::Allowed:
      Release(sessionId, requestId);
      break;
    case State::Refused:
      break;  // it is being closed; the request dies with it
  }
}

bool PopupGate::OfOurContext(const Json& targetInfo) const {
  return context_.empty() || Text(targetInfo, "browserContextId") == context_;
}

std::string PopupGate::AwaitingDecision(const Event& event) const {
  if (!event.sessionId.empty() || event.method != "Target.attachedToTarget") return {};
  const std::string sessionId = Text(event.params, "sessionId");
  auto it = popups_.find(sessionId);
  return it != popups_.end() && it->second.state == State::Undecided ? sessionId : std::string();
}

void PopupGate::Decide(const std::string& sessionId, bool refuse) {
  auto it = popups_.find(sessionId);
  if (it == popups_.end() || it->second.state != State::Undecided) return;
  Popup& popup = it->second;
  if (refuse) {
    popup.state = State::Refused;
    // One closed while its interception is still being set up can leave
    // the renderer it shares with its opener paused for good, and the
    // opener's page never finishes: it is closed once interception is on,
    // right before it is told to run.
    if (popup.resumed) connection_.Call("Target.closeTarget", {{"targetId", popup.targetId}});
    return;
  }
  popup.state = State::Allowed;
  for (const auto& requestId : popup.heldRequests) Release(sessionId, requestId);
  popup.heldRequests.clear();
}

void PopupGate::Resumed(const std::string& sessionId) {
  auto it = popups_.find(sessionId);
  if (it == popups_.end()) return;
  it->second.resumed = true;
  if (it->second.state == State::Refused) {
    connection_.Post("Target.closeTarget", {{"targetId", it->second.targetId}}, {}, true);
  }
}

void PopupGate::Release(const std::string& sessionId, const std::string& requestId) {
  connection_.Post("Fetch.continueRequest", {{"requestId", requestId}}, sessionId);
}

}  // namespace browser::cdp
