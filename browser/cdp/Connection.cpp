#include "browser/cdp/Connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
  std::lock_guard lock(transportMutex_);
  messageLimit_ = bytes;
  transport_->SetMessageLimit(bytes);
}

Connection::~Connection() {
  Close();
}

std::chrono::steady_clock::time_point Connection::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

int Connection::readFd() const {
  if (threaded_ || closed_) return -1;
  std::lock_guard lock(transportMutex_);
  return transport_->ReadFd();
}

CdpError Connection::MakeError(CdpErrorKind kind, std::string method, std::string message) const {
  CdpError error{kind, std::move(method), std::move(message), {}};
  // The browser's own output explains a death or a hang, not a refused command
  // nor an answer that was too large.
  if (kind != CdpErrorKind::Protocol && kind != CdpErrorKind::TooLarge) {
    std::lock_guard lock(stderrMutex_);
    if (stderrSource_) error.browserStderr = stderrSource_();
  }
  return error;
}

std::shared_ptr<Mailbox> Connection::MailboxFor(std::string_view sessionId, bool waited) const {
  if (!threaded_) return nullptr;
  std::shared_ptr<Mailbox> box = mailboxOf_ ? mailboxOf_(std::string(sessionId)) : nullptr;
  // A call whose session nobody claims waits on a mailbox of its own.
  if (!box && waited) box = std::make_shared<Mailbox>(/*withFd=*/false);
  return box;
}

std::optional<std::int64_t> Connection::Write(std::string_view method, Json params,
                                              std::string_view sessionId, bool waited, bool quiet,
                                              std::function<void()> then,
                                              std::shared_ptr<Mailbox> box) {
  if (closed_) return std::nullopt;
  if (!waited) box = MailboxFor(sessionId, false);
  std::int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    id = nextId_++;
    pending_.emplace(id, Pending{std::string(method), waited, quiet, std::nullopt, std::move(then),
                                 std::move(box)});
  }
  Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  // Text from the page side may hold bytes that are not UTF-8; they must not
  // turn a command into an exception.
  const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  bool sent = false;
  std::string reason;
  {
    std::lock_guard lock(transportMutex_);
    sent = transport_->Send(text);
    if (!sent) reason = transport_->CloseReason();
  }
  if (!sent) {
    {
      std::lock_guard lock(mutex_);
      pending_.erase(id);
    }
    Disconnect(MakeError(CdpErrorKind::Closed, {}, reason));
    return std::nullopt;
  }
  return id;
}

CallResult Connection::Call(std::string_view method, Json params, std::string_view sessionId,
                            std::chrono::milliseconds timeout) {
  // Chosen before the command goes: its answer may be there before Write
  // returns.
  std::shared_ptr<Mailbox> box = MailboxFor(sessionId, true);
  const auto id = Write(method, std::move(params), sessionId, true, false, {}, box);
  if (!id) {
    return CallResult::Failure(MakeError(CdpErrorKind::Closed, std::string(method),
                                         "the connection to the browser is closed"));
  }
  ++roundTrips_;
  if (!box) return CallReading(*id, method, timeout);
  return CallWaiting(*id, box, method, timeout);
}

CallResult Connection::CallReading(std::int64_t id, std::string_view method,
                                   std::chrono::milliseconds timeout) {
  const auto deadline = Now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(id);
      if (it != pending_.end() && it->second.answer) {
        CallResult answer = std::move(*it->second.answer);
        pending_.erase(it);
        return answer;
      }
      if (closed_) {
        pending_.erase(id);
        return CallResult::Failure(MakeError(CdpErrorKind::Closed, std::string(method),
                                             "the connection to the browser closed"));
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Now());
    if (left.count() <= 0) {
      // Forgetting the id makes the router drop the reply if it comes late.
      std::lock_guard lock(mutex_);
      pending_.erase(id);
      return CallResult::Failure(
          MakeError(CdpErrorKind::Timeout, std::string(method),
                    "no reply within " + std::to_string(timeout.count()) + " ms"));
    }
    Pump(left);
  }
}

CallResult Connection::CallWaiting(std::int64_t id, const std::shared_ptr<Mailbox>& box,
                                   std::string_view method, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::optional<CallResult> mine;
    for (Letter& letter : box->Take(deadline)) {
      if (letter.replyTo == id) {
        mine = std::move(letter.reply);
      } else if (letter.replyTo == 0 && box->sort) {
        // The page's events and next steps, taken on its own thread while
        // it waits: a dialog that blocks the page is answered meanwhile.
        box->sort(std::move(letter));
      }
      // Any other reply is that of a call that gave up waiting.
    }
    if (mine) return std::move(*mine);
    if (std::chrono::steady_clock::now() >= deadline) {
      std::lock_guard lock(mutex_);
      pending_.erase(id);
      return CallResult::Failure(
          MakeError(CdpErrorKind::Timeout, std::string(method),
                    "no reply within " + std::to_string(timeout.count()) + " ms"));
    }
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
  if (!Write(method, std::move(params), sessionId, false, expectRefusal, std::move(then))) {
    return false;
  }
  ++posts_;
  return true;
}

void Connection::ReadAvailable() {
  if (!closed_ && !threaded_) Pump(std::chrono::milliseconds(0));
}

void Connection::Pump(std::chrono::milliseconds wait) {
  std::vector<std::string> messages;
  const bool alive = transport_->Receive(wait, messages);
  for (const auto& text : messages) Route(text);
  for (const auto& message : transport_->TakeOversized()) RouteOversized(message);
  if (!alive) Disconnect(MakeError(CdpErrorKind::Closed, {}, transport_->CloseReason()));
}

void Connection::ReadOnOwnThread(MailboxOf mailboxOf) {
  if (threaded_ || closed_) return;
  mailboxOf_ = std::move(mailboxOf);
  wake_ = util::Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  threaded_ = true;
  reader_ = std::thread([this] { ReadLoop(); });
}

void Connection::ReadLoop() {
  int fd = -1;
  {
    std::lock_guard lock(transportMutex_);
    fd = transport_->ReadFd();
  }
  // Only this thread closes the transport from now on, so `fd` stays the
  // transport's until the loop ends.
  while (!closed_) {
    pollfd watched[2] = {{wake_.get(), POLLIN, 0}, {fd, POLLIN, 0}};
    // A transport without a descriptor (a test's) is asked every few ms.
    const int ready = poll(watched, fd >= 0 ? 2 : 1, fd >= 0 ? -1 : 5);
    if (ready < 0 && errno != EINTR) break;
    if (closed_) break;
    if (fd >= 0 && !(watched[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    std::vector<std::string> messages;
    std::vector<OversizedMessage> oversized;
    bool alive = true;
    std::string reason;
    {
      std::lock_guard lock(transportMutex_);
      alive = transport_->Receive(std::chrono::milliseconds(0), messages);
      oversized = transport_->TakeOversized();
      if (!alive) reason = transport_->CloseReason();
    }
    for (const auto& text : messages) Route(text);
    for (const auto& message : oversized) RouteOversized(message);
    if (!alive) Disconnect(MakeError(CdpErrorKind::Closed, {}, reason));
  }
  CloseTransport();
}

void Connection::WakeReader() {
  if (!wake_.valid()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(wake_.get(), &one, sizeof one);
}

void Connection::Answer(std::int64_t id, CallResult result) {
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    // No entry: the reply of a call that timed out. Nobody wants it any more.
    if (it == pending_.end()) return;
    if (it->second.waited && !it->second.box) {
      // A readable reply after an unreadable one with its id is the answer.
      it->second.answer = std::move(result);
      return;
    }
    pending = std::move(it->second);
    pending_.erase(it);
  }
  if (pending.waited) {
    pending.box->Put(Letter{id, std::move(result), std::nullopt, {}});
    return;
  }
  if (!result && !pending.quiet) {
    LogProtocolProblem(pending.method + " failed", result.error().message);
  }
  if (!pending.then) return;
  if (pending.box) {
    pending.box->Put(Letter{0, std::nullopt, std::nullopt, std::move(pending.then)});
  } else {
    pending.then();
  }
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
    const auto id = idField.get<std::int64_t>();
    std::string method;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(id);
      if (it == pending_.end()) return;
      method = it->second.method;
    }
    if (message.contains("error")) {
      Answer(id, CallResult::Failure(MakeError(CdpErrorKind::Protocol, std::move(method),
                                               ErrorText(message["error"]))));
    } else {
      Answer(id, CallResult::Success(message.contains("result") ? std::move(message["result"])
                                                                : Json::object()));
    }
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
    return;
  }
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

void Connection::FailUnreadableReply(const std::string& text) {
  // A reply that cannot be read is still the answer to its call, which should
  // fail now, not at its time-out.
  const auto id = LeadingId(text);
  if (!id) return;
  std::string method;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(*id);
    if (it == pending_.end() || !it->second.waited || it->second.answer) return;
    method = it->second.method;
  }
  Answer(*id, CallResult::Failure(MakeError(CdpErrorKind::Protocol, std::move(method),
                                            "the browser's reply could not be read")));
}

void Connection::RouteOversized(const OversizedMessage& message) {
  const std::string limit = SizeText(messageLimit_);
  if (const auto id = LeadingId(message.head)) {
    std::string method;
    bool waited = false;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(*id);
      // No entry: the reply of a call that timed out, which nobody wants.
      if (it == pending_.end() || it->second.answer) return;
      method = it->second.method;
      waited = it->second.waited;
      if (!waited) pending_.erase(it);
    }
    if (!waited) {
      LogProtocolProblem(
          method + ": its reply was larger than the limit of " + limit + " and was dropped", {});
      return;
    }
    Answer(*id,
           CallResult::Failure(MakeError(CdpErrorKind::TooLarge, method,
                                         "the browser's answer was " + SizeText(message.bytes) +
                                             ", larger than the limit of " + limit)));
    return;
  }
  // Only the method is named: the rest of the head is the page's content.
  const std::string_view method = LeadingMethod(message.head);
  LogProtocolProblem("a message from the browser larger than the limit of " + limit +
                         " was dropped (" + SizeText(message.bytes) + ")",
                     method.empty() ? std::string_view("not an event") : method);
}

bool Connection::HasQueuedEvents() const {
  std::lock_guard lock(mutex_);
  return !events_.empty();
}

bool Connection::DispatchOneEvent() {
  Event event;
  {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return false;
    event = std::move(events_.front());
    events_.pop_front();
  }
  if (eventHandler_) eventHandler_(event);
  return true;
}

std::optional<std::vector<std::pair<std::int64_t, std::string>>> Connection::MarkClosed() {
  std::vector<std::pair<std::int64_t, std::string>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    closed_ = true;
    // Calls that read for themselves notice closed_; posts have nobody to
    // tell; calls that wait on a mailbox are told there (FailWaiting).
    for (auto& [id, pending] : pending_) {
      if (pending.waited && pending.box) waiting.emplace_back(id, pending.method);
    }
    std::erase_if(pending_, [](const auto& entry) { return !entry.second.waited; });
  }
  return waiting;
}

void Connection::FailWaiting(const std::vector<std::pair<std::int64_t, std::string>>& calls) {
  for (const auto& [id, method] : calls) {
    Answer(id, CallResult::Failure(MakeError(CdpErrorKind::Closed, method,
                                             "the connection to the browser closed")));
  }
}

void Connection::CloseTransport() {
  std::lock_guard lock(transportMutex_);
  transport_->Close();
}

void Connection::Disconnect(CdpError why) {
  const auto waiting = MarkClosed();
  if (!waiting) return;
  // The reading thread closes the transport itself, once it has stopped
  // reading it.
  if (threaded_) {
    WakeReader();
  } else {
    CloseTransport();
  }
  Event notice;
  notice.failure = std::move(why);
  Queue(std::move(notice));
  // After the news: a page whose call failed finds it already queued.
  FailWaiting(*waiting);
}

void Connection::Abandon(CdpError why) {
  Disconnect(std::move(why));
}

void Connection::DropQueuedEvents() {
  std::lock_guard lock(mutex_);
  std::erase_if(events_, [](const Event& e) { return !e.failure; });
}

void Connection::Close() {
  if (const auto waiting = MarkClosed()) FailWaiting(*waiting);
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) return;  // it ends by itself
    WakeReader();
    reader_.join();
  }
  CloseTransport();
}

}  // namespace browser::cdp
