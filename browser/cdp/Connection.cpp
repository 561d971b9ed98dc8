#include "browser/cdp/Connection.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "browser/cdp/JsonText.h"

namespace browser::cdp {

namespace {

constexpr std::size_t kLoggedExcerpt = 200;

void LogProtocolProblem(std::string_view what, std::string_view detail) {
  std::cerr << "[cdp] " << what;
  if (!detail.empty()) std::cerr << ": " << detail.substr(0, kLoggedExcerpt);
  std::cerr << '\n';
}

std::string ErrorText(const Json& error) {
  std::string text = error.value("message", std::string("unknown error"));
  if (auto data = StringMember(error, "data")) text += " (" + *data + ")";
  return text;
}

// The browser writes a reply's id first: `{"id":12,...`. Read from the first
// bytes of a message that cannot be parsed, whole or at all.
std::optional<std::int64_t> LeadingId(std::string_view text) {
  static constexpr std::string_view kPrefix = "{\"id\":";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  std::int64_t id = 0;
  std::size_t i = kPrefix.size();
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && id < (INT64_MAX / 10 - 9); ++i) {
    id = id * 10 + (text[i] - '0');
  }
  return id;
}

// An event's method, written first: `{"method":"Network.dataReceived",...`.
std::string_view LeadingMethod(std::string_view text) {
  static constexpr std::string_view kPrefix = "{\"method\":\"";
  if (!text.starts_with(kPrefix)) return {};
  text.remove_prefix(kPrefix.size());
  const auto end = text.find('"');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end);
}

// "64 MB" for a limit in whole megabytes; a measured size rounded up, so that
// one just over a limit never reads as equal to it.
std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kMb = std::size_t{1} << 20;
  if (bytes % kMb == 0) return std::to_string(bytes / kMb) + " MB";
  if (bytes < kMb / 10) return std::to_string(bytes) + " bytes";
  const int decimals = bytes < 10 * kMb ? 2 : 1;
  const double scale = decimals == 2 ? 100.0 : 10.0;
  char text[32];
  std::snprintf(text, sizeof text, "%.*f MB", decimals,
                std::ceil(static_cast<double>(bytes) / kMb * scale) / scale);
  return text;
}

}  // namespace

std::string_view to_string(CdpErrorKind kind) {
  switch (kind) {
    case CdpErrorKind::Protocol:
      return "protocol error";
    case CdpErrorKind::Timeout:
      return "time-out";
    case CdpErrorKind::Closed:
      return "connection closed";
    case CdpErrorKind::Crashed:
      return "crashed";
    case CdpErrorKind::TooLarge:
      return "answer too large";
  }
  return "unknown error";
}

std::string CdpError::Describe() const {
  std::string text;
  if (!method.empty()) text += method + ": ";
  text += to_string(kind);
  if (!message.empty()) text += ": " + message;
  if (!browserStderr.empty()) text += "\nthe browser's last output:\n" + browserStderr;
  return text;
}

Connection::Connection(std::unique_ptr<Transport> transport, Clock clock)
    : transport_(std::move(transport)), clock_(std::move(clock)) {
  transport_->SetMessageLimit(messageLimit_);
}

void Connection::SetMessageLimit(std::size_t bytes) {
  messageLimit_ = bytes;
  transport_->SetMessageLimit(bytes);
}

Connection::~Connection() {
  Close();
}

std::chrono::steady_clock::time_point Connection::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

CdpError Connection::MakeError(CdpErrorKind kind, std::string method, std::string message) const {
  CdpError error{kind, std::move(method), std::move(message), {}};
  // The browser's own output explains a death or a hang, not a refused command
  // nor an answer that was too large.
  if (kind != CdpErrorKind::Protocol && kind != CdpErrorKind::TooLarge && stderrSource_) {
    error.browserStderr = stderrSource_();
  }
  return error;
}

std::optional<std::int64_t> Connection::Write(std::string_view method, Json params,
                                              std::string_view sessionId, bool waited, bool quiet) {
  if (closed_) return std::nullopt;
  const std::int64_t id = nextId_++;
  Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  // Text from the page side may hold bytes that are not UTF-8; they must not
  // turn a command into an exception.
  const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  pending_.emplace(id, Pending{std::string(method), waited, quiet, std::nullopt, std::nullopt, {}});
  if (!transport_->Send(text)) {
    pending_.erase(id);
    Disconnect(MakeError(CdpErrorKind::Closed, {}, transport_->CloseReason()));
    return std::nullopt;
  }
  return id;
}

CallResult Connection::Call(std::string_view method, Json params, std::string_view sessionId,
                            std::chrono::milliseconds timeout) {
  const auto id = Write(method, std::move(params), sessionId, true);
  if (!id) {
    return CallResult::Failure(MakeError(CdpErrorKind::Closed, std::string(method),
                                         "the connection to the browser is closed"));
  }
  ++roundTrips_;
  const auto deadline = Now() + timeout;
  for (;;) {
    auto it = pending_.find(*id);
    if (it != pending_.end() && it->second.failure) {
      CdpError failure = std::move(*it->second.failure);
      pending_.erase(it);
      return CallResult::Failure(std::move(failure));
    }
    if (it != pending_.end() && it->second.reply) {
      Json reply = std::move(*it->second.reply);
      pending_.erase(it);
      if (reply.contains("error")) {
        return CallResult::Failure(
            MakeError(CdpErrorKind::Protocol, std::string(method), ErrorText(reply["error"])));
      }
      return CallResult::Success(reply.contains("result") ? std::move(reply["result"])
                                                          : Json::object());
    }
    if (closed_) {
      pending_.erase(*id);
      return CallResult::Failure(MakeError(CdpErrorKind::Closed, std::string(method),
                                           "the connection to the browser closed"));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Now());
    if (left.count() <= 0) {
      // Forgetting the id makes the router drop the reply if it comes late.
      pending_.erase(*id);
      return CallResult::Failure(
          MakeError(CdpErrorKind::Timeout, std::string(method),
                    "no reply within " + std::to_string(timeout.count()) + " ms"));
    }
    Pump(left);
  }
}

bool Connection::Post(std::string_view method, Json params, std::string_view sessionId,
                      bool expectRefusal) {
  if (!Write(method, std::move(params), sessionId, false, expectRefusal)) return false;
  ++posts_;
  return true;
}

bool Connection::PostThen(std::string_view method, Json params, std::string_view sessionId,
                          std::function<void()> then, bool expectRefusal) {
  const auto id = Write(method, std::move(params), sessionId, false, expectRefusal);
  if (!id) return false;
  ++posts_;
  pending_[*id].then = std::move(then);
  return true;
}

void Connection::ReadAvailable() {
  if (!closed_) Pump(std::chrono::milliseconds(0));
}

void Connection::Pump(std::chrono::milliseconds wait) {
  std::vector<std::string> messages;
  const bool alive = transport_->Receive(wait, messages);
  for (const auto& text : messages) Route(text);
  for (const auto& message : transport_->TakeOversized()) RouteOversized(message);
  if (!alive) Disconnect(MakeError(CdpErrorKind::Closed, {}, transport_->CloseReason()));
}

void Connection::Route(const std::string& text) {
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    LogProtocolProblem("unreadable message from the browser skipped", text);
    FailUnreadableReply(text);
    return;
  }
  if (message.contains("id")) {
    const Json& idField = message["id"];
    if (!idField.is_number_integer()) {
      LogProtocolProblem("reply with a malformed id skipped", text);
      return;
    }
    auto it = pending_.find(idField.get<std::int64_t>());
    // No entry: the reply of a call that timed out. Nobody wants it any more.
    if (it == pending_.end()) return;
    if (it->second.waited) {
      it->second.reply = std::move(message);
      return;
    }
    if (message.contains("error") && !it->second.quiet) {
      LogProtocolProblem(it->second.method + " failed", ErrorText(message["error"]));
    }
    std::function<void()> then = std::move(it->second.then);
    pending_.erase(it);
    if (then) then();
    return;
  }
  auto method = StringMember(message, "method");
  if (!method) {
    LogProtocolProblem("message that is neither reply nor event skipped", text);
    return;
  }
  Event event;
  event.method = std::move(*method);
  if (message.contains("params")) event.params = std::move(message["params"]);
  event.sessionId = Text(message, "sessionId");
  if (arrivalHook_) arrivalHook_(event);
  Queue(std::move(event));
}

void Connection::Queue(Event event) {
  if (eventSink_) {
    eventSink_(std::move(event));
  } else {
    events_.push_back(std::move(event));
  }
}

void Connection::FailUnreadableReply(const std::string& text) {
  // A reply that cannot be read is still the answer to its call, which should
  // fail now, not at its time-out.
  const auto id = LeadingId(text);
  if (!id) return;
  auto it = pending_.find(*id);
  if (it == pending_.end() || !it->second.waited || it->second.reply) return;
  it->second.reply = Json{{"error", {{"message", "the browser's reply could not be read"}}}};
}

void Connection::RouteOversized(const OversizedMessage& message) {
  const std::string limit = SizeText(messageLimit_);
  if (const auto id = LeadingId(message.head)) {
    auto it = pending_.find(*id);
    // No entry: the reply of a call that timed out, which nobody wants.
    if (it == pending_.end()) return;
    if (!it->second.waited) {
      LogProtocolProblem(it->second.method + ": its reply was larger than the limit of " + limit +
                             " and was dropped",
                         {});
      pending_.erase(it);
      return;
    }
    if (it->second.reply || it->second.failure) return;
    it->second.failure = MakeError(CdpErrorKind::TooLarge, it->second.method,
                                   "the browser's answer was " + SizeText(message.bytes) +
                                       ", larger than the limit of " + limit);
    return;
  }
  // Only the method is named: the rest of the head is the page's content.
  const std::string_view method = LeadingMethod(message.head);
  LogProtocolProblem("a message from the browser larger than the limit of " + limit +
                         " was dropped (" + SizeText(message.bytes) + ")",
                     method.empty() ? std::string_view("not an event") : method);
}

bool Connection::DispatchOneEvent() {
  if (events_.empty()) return false;
  Event event = std::move(events_.front());
  events_.pop_front();
  if (eventHandler_) eventHandler_(event);
  return true;
}

void Connection::Disconnect(CdpError why) {
  if (closed_) return;
  closed_ = true;
  transport_->Close();
  // Waiting calls notice closed_ and fail; posts have nobody to tell.
  std::erase_if(pending_, [](const auto& entry) { return !entry.second.waited; });
  Event notice;
  notice.failure = std::move(why);
  Queue(std::move(notice));
}

void Connection::Abandon(CdpError why) {
  Disconnect(std::move(why));
}

void Connection::DropQueuedEvents() {
  std::erase_if(events_, [](const Event& e) { return !e.failure; });
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  transport_->Close();
  pending_.clear();
}

}  // namespace browser::cdp
