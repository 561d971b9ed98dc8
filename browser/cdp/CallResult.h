// What a DevTools call gives back and what the browser says unasked: the
// results, errors and events that pass between the connection and its users.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace browser::cdp
