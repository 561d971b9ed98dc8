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
  auto it = popups_.find(event.sessionId);
  if (it == popups_.end()) return;
  if (event.method == "Fetch.requestPaused") {
    RequestPaused(event.sessionId, it->second, event.params);
  } else if (event.method == "Page.javascriptDialogOpening") {
    // Nobody answers a pop-up's dialog, and while it is open the renderer
    // that it may share with our page answers nothing else.
    connection_.Post("Page.handleJavaScriptDialog", {{"accept", true}}, event.sessionId, true);
  }
}

bool PopupGate::OpenedByUs(const std::string& openerId) const {
  if (openerId.empty()) return false;
  if (openerId == opener_) return true;
  for (const auto& [session, popup] : popups_) {
    if (popup.targetId == openerId) return true;
  }
  return false;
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
  if (Text(info, "type") != "page" || !OpenedByUs(Text(info, "openerId"))) {
    // Workers, pages we did not open and the like: nothing to decide.
    if (params.value("waitingForDebugger", false)) {
      connection_.Post("Runtime.runIfWaitingForDebugger", Json::object(), sessionId);
    }
    return;
  }
  popups_[sessionId] = Popup{Text(info, "targetId"), State::Undecided, {}, false};
  // Told to run only once interception is on: the browser sets it up on a
  // thread of its own and may resume the pop-up before it is done, so a
  // pop-up resumed on the heels of Fetch.enable could send its first request
  // unheld. Told to run whatever the answer, and whatever is decided
  // meanwhile: paused, it holds up its opener. Its dialogs are told from
  // then on. The gate itself may be gone by the time an answer comes (its
  // page closed while others share the connection): then only the
  // connection is used.
  connection_.Post("Page.enable", Json::object(), sessionId, true);
  connection_.PostThen(
      "Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}}, sessionId,
      [&connection = connection_, self = std::weak_ptr<PopupGate*>(self_), sessionId] {
        connection.PostThen(
            "Runtime.runIfWaitingForDebugger", Json::object(), sessionId,
            [self, sessionId] {
              if (auto gate = self.lock()) (*gate)->Running(sessionId);
            },
            true);
      },
      true);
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
    // Closed while still paused it could leave the renderer it shares with
    // its opener paused for good: one that does not run yet is closed as
    // soon as it does.
    if (popup.running) {
      connection_.Post("Target.closeTarget", {{"targetId", popup.targetId}}, {}, true);
    }
    return;
  }
  popup.state = State::Allowed;
  for (const auto& requestId : popup.heldRequests) Release(sessionId, requestId);
  popup.heldRequests.clear();
}

void PopupGate::Running(const std::string& sessionId) {
  auto it = popups_.find(sessionId);
  if (it == popups_.end()) return;
  it->second.running = true;
  if (it->second.state == State::Refused) {
    connection_.Post("Target.closeTarget", {{"targetId", it->second.targetId}}, {}, true);
  }
}

void PopupGate::Release(const std::string& sessionId, const std::string& requestId) {
  connection_.Post("Fetch.continueRequest", {{"requestId", requestId}}, sessionId);
}

}  // namespace browser::cdp
