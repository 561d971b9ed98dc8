// One DevTools connection: synchronous calls, queued events.
//
// A call writes its command and waits until its own reply arrives. Events
// read meanwhile are queued, never handed to anyone inside the call: the
// application's loop drains the queue one event at a time, so no handler
// runs in the middle of another or in the middle of a call.
//
// Read in two ways. Owned by one thread, a call reads the connection itself
// until its reply comes. Shared by pages that are driven from threads of
// their own (ReadOnOwnThread), a thread of the connection's own does all the
// reading and hands every reply, event and next step to the mailbox of the
// thread it is for: a call then waits for its own reply only, and a page
// whose renderer does not answer holds up no other page's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "browser/cdp/CallResult.h"
#include "browser/cdp/Mailbox.h"
#include "browser/cdp/Transport.h"
#include "util/Fd.h"

namespace browser::cdp {

class Connection {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kDefaultTimeout{15000};

  // `clock` lets tests drive time-outs without waiting.
  explicit Connection(std::unique_ptr<Transport> transport, Clock clock = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a command and waits for its reply.
  CallResult Call(std::string_view method, Json params = Json::object(),
                  std::string_view sessionId = {},
                  std::chrono::milliseconds timeout = kDefaultTimeout);
  // Sends a command whose reply nobody waits for (releasing remote objects,
  // resuming a target). Its reply is dropped when it comes; an error reply is
  // logged unless `expectRefusal` says it is no news (releasing what a page
  // that has gone away held). False when the connection is gone.
  bool Post(std::string_view method, Json params = Json::object(), std::string_view sessionId = {},
            bool expectRefusal = false);
  // As Post, and `then` runs the moment the reply is read, whatever it says
  // (like the arrival hook: it may Post, never Call). For a step that must
  // not start before the browser has done the one before, where the browser
  // would otherwise run the two side by side.
  bool PostThen(std::string_view method, Json params, std::string_view sessionId,
                std::function<void()> then, bool expectRefusal = false);

  // For the application's loop: the descriptor to watch (-1 once closed),
  // a non-blocking read that queues what arrived, and the queue itself.
  [[nodiscard]] int readFd() const;
  void ReadAvailable();
  [[nodiscard]] bool HasQueuedEvents() const;
  // Hands the oldest queued event to the handler. False when none is queued.
  bool DispatchOneEvent();
  void SetEventHandler(std::function<void(const Event&)> handler) {
    eventHandler_ = std::move(handler);
  }
  // Looks at every event the moment it is read, before it is queued. Only for
  // protocol housekeeping that must not wait for the loop (a dialog that
  // blocks the page would otherwise block the very call that waits on it);
  // it may Post, never Call.
  void SetArrivalHook(std::function<void(const Event&)> hook) { arrivalHook_ = std::move(hook); }
  // Takes every event (the disconnect too) instead of the queue, right after
  // the arrival hook: for a router that keeps the events of each page that
  // shares this connection apart (see SessionRouter.h). While it is set the
  // connection's own queue stays empty.
  void SetEventSink(std::function<void(Event)> sink) { eventSink_ = std::move(sink); }
  // Bounds one message from the browser (see Transport::SetMessageLimit): a
  // reply over it fails its call alone, as TooLarge; an event over it is
  // dropped with a note.
  void SetMessageLimit(std::size_t bytes);
  [[nodiscard]] std::size_t messageLimit() const { return messageLimit_; }
  // Where the error texts take the browser's last words from.
  void SetStderrSource(std::function<std::string()> source) { stderrSource_ = std::move(source); }

  // From now on a thread of the connection's own reads it, and calls,
  // posts and the event calls above may come from any thread. Each reply
  // and each post's next step go to the mailbox `mailboxOf` names for the
  // command's session (a call without one waits on a mailbox of its own;
  // a next step without one runs on the reading thread); events go to the
  // event sink, from the reading thread. readFd() is -1 from then on: there
  // is nothing for a loop to read.
  using MailboxOf = std::function<std::shared_ptr<Mailbox>(const std::string& sessionId)>;
  void ReadOnOwnThread(MailboxOf mailboxOf);
  [[nodiscard]] bool readsOnOwnThread() const { return threaded_; }

  // Closes the connection quietly; pending work fails as "closed".
  void Close();
  // Gives the connection up because of `why` (a browser that stopped
  // answering): closes it and queues `why` as the disconnect, once.
  void Abandon(CdpError why);
  // Forgets the queued events, keeping a disconnect: what happened before
  // the caller was ready to listen.
  void DropQueuedEvents();
  [[nodiscard]] bool closed() const { return closed_; }

  // Commands that waited for their reply: what a round trip costs is paid
  // once per call.
  [[nodiscard]] std::uint64_t roundTrips() const { return roundTrips_; }
  [[nodiscard]] std::uint64_t posts() const { return posts_; }

 private:
  struct Pending {
    std::string method;
    bool waited = false;               // a Call is waiting for it; otherwise a Post
    bool quiet = false;                // a Post whose refusal is no news
    std::optional<CallResult> answer;  // for a call that reads for itself
    std::function<void()> then;        // a Post's next step, run when its reply comes
    std::shared_ptr<Mailbox> box;      // where the answer or next step goes, if read for us
  };

  std::optional<std::int64_t> Write(std::string_view method, Json params,
                                    std::string_view sessionId, bool waited, bool quiet,
                                    std::function<void()> then = {},
                                    std::shared_ptr<Mailbox> box = nullptr);
  CallResult CallReading(std::int64_t id, std::string_view method,
                         std::chrono::milliseconds timeout);
  CallResult CallWaiting(std::int64_t id, const std::shared_ptr<Mailbox>& box,
                         std::string_view method, std::chrono::milliseconds timeout);
  [[nodiscard]] std::shared_ptr<Mailbox> MailboxFor(std::string_view sessionId, bool waited) const;
  // Reads once, waiting up to `wait`, and routes what came.
  void Pump(std::chrono::milliseconds wait);
  void ReadLoop();
  void Route(const std::string& text);
  // Hands a command its answer: to its waiting call, or as its next step.
  void Answer(std::int64_t id, CallResult result);
  void Queue(Event event);
  void FailUnreadableReply(const std::string& text);
  void RouteOversized(const OversizedMessage& message);
  void Disconnect(CdpError why);
  // Marks the connection closed: the calls waiting on a mailbox, to be told
  // (by id, with their method); nothing when it already was.
  std::optional<std::vector<std::pair<std::int64_t, std::string>>> MarkClosed();
  void FailWaiting(const std::vector<std::pair<std::int64_t, std::string>>& calls);
  void CloseTransport();
  void WakeReader();
  CdpError MakeError(CdpErrorKind kind, std::string method, std::string message) const;
  [[nodiscard]] std::chrono::steady_clock::time_point Now() const;

  std::unique_ptr<Transport> transport_;
  // Once read on its own thread: the transport is touched by one thread at a
  // time, and the pending commands and queued events under `mutex_`.
  mutable std::mutex transportMutex_;
  mutable std::mutex mutex_;
  mutable std::mutex stderrMutex_;
  Clock clock_;
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, Pending> pending_;
  std::deque<Event> events_;
  std::function<void(const Event&)> eventHandler_;
  std::function<void(const Event&)> arrivalHook_;
  std::function<void(Event)> eventSink_;
  std::function<std::string()> stderrSource_;
  MailboxOf mailboxOf_;
  std::size_t messageLimit_ = kDefaultMessageLimit;
  std::atomic<bool> closed_ = false;
  bool threaded_ = false;
  util::Fd wake_;  // an eventfd that wakes the reading thread to end
  std::thread reader_;
  std::atomic<std::uint64_t> roundTrips_ = 0;
  std::atomic<std::uint64_t> posts_ = 0;
};

}  // namespace browser::cdp
