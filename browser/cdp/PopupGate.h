// The last line against pop-ups: a window that our page opened after all
// (NewWindows.h keeps pages from opening any), held until the automation has
// decided on it, without ever holding up our page.
//
// A pop-up arrives paused (auto-attach waits for the debugger). A same-site
// pop-up shares its opener's renderer, so while it is paused, or blocked in
// a dialog, the opener's scripts and any call of ours into the page wait
// with it; and a pop-up closed while still paused can leave that renderer
// paused for good. So every pop-up is told to run as soon as every request
// it makes is held back (Fetch interception), whatever is decided on it and
// whether or not the interception could be set up; its dialogs are
// accepted; and one that is refused is closed only once it runs. Its
// requests go only when it is allowed. A pop-up opened by a pop-up of ours
// is ours too.
#pragma once

#include <map>
#include <memory>
#include <set>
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
  // that waits, lets go of other contexts' targets, answers the pop-ups'
  // dialogs, and releases or keeps the requests of the pop-ups.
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
    bool running = false;  // told to run, and the browser has said so
  };

  void Attached(const Json& params);
  void RequestPaused(const std::string& sessionId, Popup& popup, const Json& params);
  void Release(const std::string& sessionId, const std::string& requestId);
  // The pop-up runs now: one refused meanwhile is closed.
  void Running(const std::string& sessionId);
  [[nodiscard]] bool OfOurContext(const Json& targetInfo) const;
  [[nodiscard]] bool OpenedByUs(const std::string& openerId) const;

  Connection& connection_;
  std::string opener_;
  std::string context_;
  std::map<std::string, Popup> popups_;  // by session id
  // What a reply that comes after the gate is gone finds expired.
  std::shared_ptr<PopupGate*> self_ = std::make_shared<PopupGate*>(this);
};

}  // namespace browser::cdp
