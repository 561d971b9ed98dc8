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
// - an event of a session: the page that claims the session (its page
//   session, claimed by the page; a session attached to a target of the
//   page's, claimed for it when the attachment is routed to it, until it is
//   detached);
// - a browser-level Target event: the page of the context named in its
//   targetInfo, else the page that owns the session it names;
// - anything else, and anything no page claims: the page of the default
//   context, if one has joined (the one page of a browser of our own).
// A new target that nobody claims is let go of (our session to it is
// detached): it is no page's to run, hold or close.
//
// Once the connection is read on its own thread (ReadOnOwnThread), the
// router is called from that thread and each page is driven from a thread of
// its own: the router then keeps its table under a lock and only puts each
// event into its page's mailbox; the arrival hook runs on the page's thread
// when the page takes it (between its calls, or inside a call that waits).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
    // Sees each of the page's events before the page's loop does; as the
    // connection's arrival hook, it may Post, never Call.
    std::function<void(const Event&)> onArrival;
  };

  // Hands the connection's reading to a thread of its own and the events to
  // the pages' mailboxes. Before any page joins.
  void ReadOnOwnThread();
  [[nodiscard]] bool threaded() const { return threaded_; }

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
    void SetContext(std::string browserContextId);
    // The page's own session: its events are the page's from now on.
    void Claim(const std::string& sessionId);
    void Unclaim(const std::string& sessionId);
    [[nodiscard]] bool HasQueuedEvents() const;
    // Hands the page's oldest queued event to its handler; false when none.
    bool DispatchOneEvent();
    void SetEventHandler(std::function<void(const Event&)> handler) {
      handler_ = std::move(handler);
    }
    // Forgets the queued events, keeping a lost connection.
    void DropQueuedEvents();
    // For the page's loop once the router reads on its own thread: the
    // descriptor that is readable while letters wait (-1 before), and the
    // taking of them (events queued, next steps run).
    [[nodiscard]] int ReadFd() const { return mailbox_ ? mailbox_->fd() : -1; }
    void ReadAvailable();

   private:
    friend class SessionRouter;
    Member(SessionRouter& router, Routes routes);
    // On the page's thread.
    void Arrive(Event event);
    void Sort(Letter letter);

    SessionRouter& router_;
    Routes routes_;
    // The router's, under its lock.
    std::optional<std::string> context_;
    std::set<std::string> sessions_;
    // The page's own.
    std::deque<Event> events_;
    std::function<void(const Event&)> handler_;
    std::shared_ptr<Mailbox> mailbox_;  // once the router reads on its own thread
  };

  [[nodiscard]] std::unique_ptr<Member> Join(Routes routes);
  [[nodiscard]] std::size_t members() const;

 private:
  [[nodiscard]] std::shared_ptr<Mailbox> MailboxOf(const std::string& sessionId) const;
  // Keeps the sessions the browser attaches to a page's targets the page's.
  void TrackSessions(const Event& event, Member& owner);
  void Take(Event event);
  [[nodiscard]] Member* OwnerOf(const Event& event) const;
  [[nodiscard]] Member* BySession(const std::string& sessionId) const;
  [[nodiscard]] Member* ByContext(const std::string& browserContextId) const;
  [[nodiscard]] Member* DefaultMember() const;
  void LetGo(const Event& event);

  Connection& connection_;
  mutable std::mutex mutex_;
  std::vector<Member*> members_;  // in the order they joined
  bool threaded_ = false;
};

}  // namespace browser::cdp
