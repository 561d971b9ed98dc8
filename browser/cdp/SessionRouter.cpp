/*
 * Sorts the events of one connection to the members that own them. Take gets each event from the
 * sink, looks for an owner by session, context and default member in OwnerOf, and either puts a
 * letter into the owner's mailbox or calls Arrive directly. Mailbox letters pass through
 * ReadAvailable and Sort into events_, from which DispatchOneEvent feeds the handler. The member
 * list and each member's context and sessions are shared under mutex_. ReadOnOwnThread has to come
 * before Join, because a member gets its mailbox only at construction.
 */
#include "browser/cdp/SessionRouter.h"

#include <algorithm>

#include "browser/cdp/JsonText.h"

namespace browser::cdp {

SessionRouter::SessionRouter(Connection& connection) : connection_(connection) {
  connection_.SetEventSink([this](Event event) { Take(std::move(event)); });
}

SessionRouter::~SessionRouter() {
  // The sink's lambda holds a bare `this`, so a later event would otherwise call into a destroyed
  // router.
  connection_.SetEventSink(nullptr);
}

void SessionRouter::ReadOnOwnThread() {
  {
    // Held for the flag alone: MailboxOf, which the connection gets as a callback, locks the same
    // non-recursive mutex.
    std::lock_guard lock(mutex_);
    if (threaded_) return;
    threaded_ = true;
  }
  connection_.ReadOnOwnThread(
      [this](const std::string& sessionId) { return MailboxOf(sessionId); });
}

std::unique_ptr<SessionRouter::Member> SessionRouter::Join(Routes routes) {
  std::unique_ptr<Member> member(new Member(*this, std::move(routes)));
  std::lock_guard lock(mutex_);
  members_.push_back(member.get());
  return member;
}

std::size_t SessionRouter::members() const {
  std::lock_guard lock(mutex_);
  return members_.size();
}

SessionRouter::Member::Member(SessionRouter& router, Routes routes)
    : router_(router), routes_(std::move(routes)) {
  if (router_.threaded_) {
    mailbox_ = std::make_shared<Mailbox>();
    mailbox_->sort = [this](Letter letter) { Sort(std::move(letter)); };
  }
}

SessionRouter::Member::~Member() {
  std::lock_guard lock(router_.mutex_);
  // Take fills mailboxes under this same lock, so a threaded member cannot vanish halfway through
  // a Put.
  std::erase(router_.members_, this);
}

void SessionRouter::Member::SetContext(std::string browserContextId) {
  std::lock_guard lock(router_.mutex_);
  context_ = std::move(browserContextId);
}

void SessionRouter::Member::Claim(const std::string& sessionId) {
  std::lock_guard lock(router_.mutex_);
  sessions_.insert(sessionId);
}

void SessionRouter::Member::Unclaim(const std::string& sessionId) {
  std::lock_guard lock(router_.mutex_);
  sessions_.erase(sessionId);
}

bool SessionRouter::Member::HasQueuedEvents() const {
  // May be true for letters that carry no event; DispatchOneEvent then sorts them and still
  // returns false.
  return !events_.empty() || (mailbox_ && !mailbox_->empty());
}

void SessionRouter::Member::ReadAvailable() {
  if (!mailbox_) return;
  for (Letter& letter : mailbox_->Take()) Sort(std::move(letter));
}

bool SessionRouter::Member::DispatchOneEvent() {
  ReadAvailable();
  if (events_.empty()) return false;
  // Moved out and popped before the handler runs, so the handler may change the queue without
  // touching the event it was given. With no handler set the event is used up all the same.
  Event event = std::move(events_.front());
  events_.pop_front();
  if (handler_) handler_(event);
  return true;
}

void SessionRouter::Member::DropQueuedEvents() {
  // Empties the mailbox first, so that events still waiting there are dropped too; their arrival
  // hooks and any next steps still run.
  ReadAvailable();
  std::erase_if(events_, [](const Event& e) { return !e.failure; });
}

void SessionRouter::Member::Arrive(Event event) {
  if (!event.failure && routes_.onArrival) routes_.onArrival(event);
  events_.push_back(std::move(event));
}

void SessionRouter::Member::Sort(Letter letter) {
  if (letter.event) {
    Arrive(std::move(*letter.event));
  } else if (letter.then) {
    letter.then();
  }
  // A reply here is that of a call that gave up waiting for it.
}

std::shared_ptr<Mailbox> SessionRouter::MailboxOf(const std::string& sessionId) const {
  std::lock_guard lock(mutex_);
  Member* member = BySession(sessionId);
  return member ? member->mailbox_ : nullptr;
}

void SessionRouter::Take(Event event) {
  // A unique_lock, since two of the paths below must release it early.
  std::unique_lock lock(mutex_);
  if (event.failure) {
    // Every page has lost its browser, and each tells its own operator.
    std::vector<Member*> members = members_;
    // Bypasses OwnerOf and the arrival hook; each member gets its own copy of the event.
    for (Member* member : members) {
      if (member->mailbox_) {
        member->mailbox_->Put(Letter{0, std::nullopt, event, {}});
      } else {
        member->events_.push_back(event);
      }
    }
    return;
  }
  Member* owner = OwnerOf(event);
  if (!owner) {
    lock.unlock();
    LetGo(event);
    return;
  }
  // Done before the lock is released, so the next event of a new session finds its owner. If an
  // attachment names context C1 and session S9, the page of C1 gets S9, and a later event with
  // sessionId S9 reaches it through BySession.
  TrackSessions(event, *owner);
  if (owner->mailbox_) {
    owner->mailbox_->Put(Letter{0, std::nullopt, std::move(event), {}});
    return;
  }
  // Read on the page's own thread: the hook may post at once.
  lock.unlock();
  owner->Arrive(std::move(event));
}

void SessionRouter::TrackSessions(const Event& event, Member& owner) {
  if (event.method == "Target.attachedToTarget") {
    if (std::string session = Text(event.params, "sessionId"); !session.empty()) {
      owner.sessions_.insert(std::move(session));
    }
  } else if (event.method == "Target.detachedFromTarget") {
    owner.sessions_.erase(Text(event.params, "sessionId"));
  }
}

SessionRouter::Member* SessionRouter::OwnerOf(const Event& event) const {
  Member* owner = nullptr;
  // An event of an unclaimed session skips the context look-up and goes straight to the default
  // member.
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

// The look-ups from here to DefaultMember take no lock; the caller holds mutex_.
SessionRouter::Member* SessionRouter::BySession(const std::string& sessionId) const {
  if (sessionId.empty()) return nullptr;
  for (Member* member : members_) {
    if (member->sessions_.contains(sessionId)) return member;
  }
  return nullptr;
}

SessionRouter::Member* SessionRouter::ByContext(const std::string& browserContextId) const {
  // Without this, an empty id would match the default page here, and OwnerOf would never try the
  // session.
  if (browserContextId.empty()) return nullptr;
  for (Member* member : members_) {
    if (member->context_ == browserContextId) return member;
  }
  return nullptr;
}

SessionRouter::Member* SessionRouter::DefaultMember() const {
  for (Member* member : members_) {
    // An unset context differs from an empty one: a page that has not called SetContext yet is not
    // the default.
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
