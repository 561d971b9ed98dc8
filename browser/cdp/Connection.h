// One DevTools connection: synchronous calls, queued events.
//
// A call writes its command and reads until its own reply arrives. Events and
// other messages read meanwhile are queued, never handed to anyone inside the
// call: the application's loop drains the queue one event at a time, so no
// handler runs in the middle of another or in the middle of a call.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "browser/cdp/Transport.h"

namespace browser::cdp {

using Json = nlohmann::json;

enum class CdpErrorKind {
  Protocol,  // the browser refused the command or sent something unreadable
  Timeout,   // no reply in time
  Closed,    // the connection is gone (EOF, EPIPE, closed by us)
  Crashed,   // the page or the browser crashed
  TooLarge,  // the reply was larger than the message limit; the connection goes on
};
std::string_view to_string(CdpErrorKind kind);

struct CdpError {
  CdpErrorKind kind = CdpErrorKind::Protocol;
  std::string method;         // the command that failed; empty for a disconnect
  std::string message;        // what went wrong
  std::string browserStderr;  // the last lines the browser wrote, if any
  // One text for the operator: kind, method, message and the browser's words.
  [[nodiscard]] std::string Describe() const;
};

// The outcome of one call: a result object or an error.
class CallResult {
 public:
  static CallResult Success(Json result) { return CallResult(std::move(result), std::nullopt); }
  static CallResult Failure(CdpError error) { return CallResult(Json(), std::move(error)); }
  [[nodiscard]] bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const Json& result() const { return result_; }
  // The result, moved out: a page's answer can be megabytes.
  [[nodiscard]] Json TakeResult() { return std::move(result_); }
  [[nodiscard]] const CdpError& error() const { return *error_; }

 private:
  CallResult(Json result, std::optional<CdpError> error)
      : result_(std::move(result)), error_(std::move(error)) {}
  Json result_;
  std::optional<CdpError> error_;
};

// A message that is not a reply. A lost connection is queued as one last
// event that carries `failure` and no method.
struct Event {
  std::string method;
  Json params;
  std::string sessionId;  // empty for the browser's own session
  std::optional<CdpError> failure;
};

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
  [[nodiscard]] int readFd() const { return transport_->ReadFd(); }
  void ReadAvailable();
  [[nodiscard]] bool HasQueuedEvents() const { return !events_.empty(); }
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
    bool waited = false;  // a Call is waiting for it; otherwise a Post
    bool quiet = false;   // a Post whose refusal is no news
    std::optional<Json> reply;
    std::optional<CdpError> failure;  // the reply came but cannot be had
    std::function<void()> then;       // a Post's next step, run when its reply comes
  };

  std::optional<std::int64_t> Write(std::string_view method, Json params,
                                    std::string_view sessionId, bool waited, bool quiet = false);
  // Reads once, waiting up to `wait`, and routes what came.
  void Pump(std::chrono::milliseconds wait);
  void Route(const std::string& text);
  void Queue(Event event);
  void FailUnreadableReply(const std::string& text);
  void RouteOversized(const OversizedMessage& message);
  void Disconnect(CdpError why);
  CdpError MakeError(CdpErrorKind kind, std::string method, std::string message) const;
  [[nodiscard]] std::chrono::steady_clock::time_point Now() const;

  std::unique_ptr<Transport> transport_;
  Clock clock_;
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, Pending> pending_;
  std::deque<Event> events_;
  std::function<void(const Event&)> eventHandler_;
  std::function<void(const Event&)> arrivalHook_;
  std::function<void(Event)> eventSink_;
  std::function<std::string()> stderrSource_;
  std::size_t messageLimit_ = kDefaultMessageLimit;
  bool closed_ = false;
  std::uint64_t roundTrips_ = 0;
  std::uint64_t posts_ = 0;
};

}  // namespace browser::cdp
