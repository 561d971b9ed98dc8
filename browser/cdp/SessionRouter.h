// Several pages over one DevTools connection, each in a browser context of
// its own: the one browser we start is driven over one pipe, and a second
// pipe cannot be had.
//
// The router takes every event the connection reads and hands it to the page
// it belongs to, the moment it is read: that page's arrival hook sees it
// first (a pop-up of page A must be held or let go by A's gate, never by
// B's), then it waits in that page's own queue until the page's loop
// dispatches it. A lost connection is queued for every page, once each. So
// every page keeps its own failure state and its own loop, and no page's
// handler runs inside another's.
//
// Whose an event is:
// - an event of a session: the page that owns the session (its page session
//   or one of its pop-ups');
// - a browser-level Target event: the page of the context named in its
//   targetInfo, else the page that owns the session it names;
// - anything else, and anything no page claims: the page of the default
//   context, if one has joined (the one page of a browser of our own).
// A new target that nobody claims is let go of (our session to it is
// detached): it is no page's to run, hold or close.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/cdp/Connection.h"

namespace browser::cdp {

class SessionRouter {
 public:
  // Becomes the connection's event sink until destroyed; `connection`
  // outlives the router.
  explicit SessionRouter(Connection& connection);
  ~SessionRouter();
  SessionRouter(const SessionRouter&) = delete;
  SessionRouter& operator=(const SessionRouter&) = delete;

  struct Routes {
    // The sessions of the page: its own and its pop-ups'.
    std::function<bool(const std::string& sessionId)> ownsSession;
    // Sees each of the page's events the moment it is read; as the
    // connection's arrival hook, it may Post, never Call.
    std::function<void(const Event&)> onArrival;
  };

  // One page's place in the router; leaving is destroying it. It must not
  // outlive the router.
  class Member {
   public:
    ~Member();
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    // The browser context of the page; empty: the default context, which
    // also takes what no other page claims. Until it is set, the page gets
    // only the events of its sessions and the lost connection.
    void SetContext(std::string browserContextId) { context_ = std::move(browserContextId); }
    [[nodiscard]] bool HasQueuedEvents() const { return !events_.empty(); }
    // Hands the page's oldest queued event to its handler; false when none.
    bool DispatchOneEvent();
    void SetEventHandler(std::function<void(const Event&)> handler) {
      handler_ = std::move(handler);
    }
    // Forgets the queued events, keeping a lost connection.
    void DropQueuedEvents();

   private:
    friend class SessionRouter;
    Member(SessionRouter& router, Routes routes) : router_(router), routes_(std::move(routes)) {}

    SessionRouter& router_;
    Routes routes_;
    std::optional<std::string> context_;
    std::deque<Event> events_;
    std::function<void(const Event&)> handler_;
  };

  [[nodiscard]] std::unique_ptr<Member> Join(Routes routes);
  [[nodiscard]] std::size_t members() const { return members_.size(); }

 private:
  void Take(Event event);
  [[nodiscard]] Member* OwnerOf(const Event& event) const;
  [[nodiscard]] Member* BySession(const std::string& sessionId) const;
  [[nodiscard]] Member* ByContext(const std::string& browserContextId) const;
  [[nodiscard]] Member* DefaultMember() const;
  void LetGo(const Event& event);

  Connection& connection_;
  std::vector<Member*> members_;  // in the order they joined
};

}  // namespace browser::cdp
