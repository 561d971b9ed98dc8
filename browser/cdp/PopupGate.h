// Holds the pop-ups that our page opens until the automation has decided on
// them, without holding up our page.
//
// A pop-up arrives paused (auto-attach waits for the debugger). It cannot
// stay paused until the application's loop gets round to raising
// OnNewWindow2: a same-site pop-up shares its opener's renderer thread, so
// the opener's script, and any call of ours into the page, would hang with
// it. So the pop-up is resumed at once with every request it makes held back
// (Fetch interception); refusing it closes it before any of them has left
// the browser, allowing it lets them go.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/cdp/Connection.h"

namespace browser::cdp {

class PopupGate {
 public:
  explicit PopupGate(Connection& connection) : connection_(connection) {}
  PopupGate(const PopupGate&) = delete;
  PopupGate& operator=(const PopupGate&) = delete;
  void SetOpener(std::string targetId) { opener_ = std::move(targetId); }
  // The browser context our page lives in, when it has one of its own. In a
  // browser shared with other clients every client is told of every new
  // target; those of other contexts are theirs to run, hold or close.
  void SetContext(std::string browserContextId) { context_ = std::move(browserContextId); }

  // Every event the moment it is read (the connection's arrival hook):
  // holds new pop-ups of ours, resumes every other target of our context
  // that waits, lets go of other contexts' targets, and releases or keeps
  // the requests of the pop-ups.
  void OnArrival(const Event& event);

  // The pop-up session a queued Target.attachedToTarget event asks a
  // decision for; empty when it asks none.
  [[nodiscard]] std::string AwaitingDecision(const Event& event) const;
  void Decide(const std::string& sessionId, bool refuse);
  // Whether `sessionId` is the session of a pop-up of ours.
  [[nodiscard]] bool Holds(const std::string& sessionId) const {
    return popups_.contains(sessionId);
  }

 private:
  enum class State { Undecided, Allowed, Refused };
  struct Popup {
    std::string targetId;
    State state = State::Undecided;
    std::vector<std::string> heldRequests;
    bool resumed = false;  // interception is on; told to run
  };

  void Attached(const Json& params);
  void RequestPaused(const std::string& sessionId, Popup& popup, const Json& params);
  void Release(const std::string& sessionId, const std::string& requestId);
  // Interception is on and the pop-up is about to be told to run: one
  // refused meanwhile is closed now, before it runs.
  void Resumed(const std::string& sessionId);

  Connection& connection_;
  [[nodiscard]] bool OfOurContext(const Json& targetInfo) const;

  std::string opener_;
  std::string context_;
  std::map<std::string, Popup> popups_;  // by session id
  // What a reply that comes after the gate is gone finds expired.
  std::shared_ptr<PopupGate*> self_ = std::make_shared<PopupGate*>(this);
};

}  // namespace browser::cdp
