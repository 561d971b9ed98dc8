// --notify URL: the summary of a run POSTed as JSON to a web hook once the
// run has ended, within a time limit. A hook that fails is told on standard
// error and changes nothing else: the rows are written whatever it says.
//
// Hooks carry their token in the user info (sent as HTTP Basic) or the query
// of their address, so no message shows either: the address is always shown
// through RedactEndpoint.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "browser/cdp/Endpoint.h"

namespace run {

struct WebHook {
  browser::cdp::Endpoint server;  // its target: the path and the query
  std::string authorization;      // "Basic ..." from the user info; empty: none
  std::string shown;              // the address for messages, redacted
};

struct ParsedWebHook {
  std::optional<WebHook> hook;
  std::string error;  // for the operator when hook is empty; names the address redacted
};
// Only plain http:// (there is no TLS here). The host follows the last "@"
// of the authority, as RFC 3986 has it; an address whose path holds an "@"
// is read as a pasted user info with an unencoded "/" when only that reading
// gives a valid host and port, and refused when both do.
ParsedWebHook ParseWebHook(std::string_view url);

inline constexpr std::chrono::seconds kNotifyTimeout{10};

// Posts `json` to the hook; the line for the operator, without "harvester: ",
// that says whether it was taken.
std::string Notify(const WebHook& hook, const std::string& json,
                   std::chrono::milliseconds timeout = kNotifyTimeout);

}  // namespace run
