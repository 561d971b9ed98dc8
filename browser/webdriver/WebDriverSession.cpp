#include "browser/webdriver/WebDriverSession.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "browser/cdp/HttpExchange.h"
#include "util/WebText.h"

namespace browser::webdriver {

namespace {

using nlohmann::json;

// A Grid's answer carries the node's capabilities; a stack trace may come
// with an error. Either is far below this.
constexpr std::size_t kAnswerLimit = 1024 * 1024;
// How much of a server's own words a message shows.
constexpr std::size_t kShownWords = 300;

// What every browser lent to us is started with, besides what ChromeDriver
// (alone, or on a Grid node) adds by itself: --no-first-run,
// --disable-background-networking and --disable-sync among others (seen on
// ChromeDriver 156). Component updates it leaves on, and they dial hosts that
// a closed network refuses. "--headless=new" rather than "--headless": older
// Chromes on a Grid node take the bare flag for their old headless mode.
json NewSessionRequest(bool headless, bool noSandbox) {
  json args = json::array();
  if (headless) args.push_back("--headless=new");
  if (noSandbox) args.push_back("--no-sandbox");
  args.push_back("--disable-gpu");
  args.push_back("--disable-component-update");
  return {{"capabilities",
           {{"alwaysMatch",
             {{"browserName", "chrome"}, {"goog:chromeOptions", {{"args", std::move(args)}}}}}}}};
}

std::string Seconds(std::chrono::milliseconds time) {
  const auto whole = time.count() / 1000;
  const auto tenths = (time.count() % 1000) / 100;
  return std::to_string(whole) + (tenths ? "." + std::to_string(tenths) : "") + " s";
}

// A text member of a JSON object; empty when there is none.
std::string StringField(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

const json& Member(const json& object, const char* key) {
  static const json kNone;
  if (!object.is_object()) return kNone;
  const auto found = object.find(key);
  return found != object.end() ? *found : kNone;
}

// A W3C error answer's own words ("session not created: Chrome instance
// exited…"), or the status and the start of whatever else came.
std::string Refusal(const cdp::HttpAnswer& answer, const json& body) {
  const std::string status = "HTTP " + std::to_string(answer.status);
  const json& value = Member(body, "value");
  const std::string error = StringField(value, "error");
  if (!error.empty()) {
    const std::string message = StringField(value, "message");
    // ChromeDriver's message starts with the error's name already.
    const std::string words = message.empty()              ? error
                              : message.starts_with(error) ? message
                                                           : error + ": " + message;
    return cdp::ShownBody(words, kShownWords) + " (" + status + ")";
  }
  const std::string shown = cdp::ShownBody(answer.body, kShownWords);
  return status + (shown.empty() ? "" : " (" + shown + ")");
}

// debuggerAddress is "host:port"; an IPv6 host comes without brackets.
std::string HttpAddress(const std::string& hostPort) {
  const auto colon = hostPort.rfind(':');
  if (!hostPort.starts_with('[') && colon != std::string::npos && hostPort.find(':') != colon) {
    return "http://[" + hostPort.substr(0, colon) + "]" + hostPort.substr(colon);
  }
  return "http://" + hostPort;
}

struct Found {
  std::string url;
  std::string error;
};

// The DevTools address of the session's browser, from its capabilities.
Found DevToolsAddress(const json& capabilities, const ServerUrl& server) {
  const std::string named = "the WebDriver server " + server.shown;
  if (const std::string url = StringField(capabilities, "se:cdp"); !url.empty()) {
    const cdp::ParsedEndpoint parsed = cdp::ParseEndpoint(url);
    if (!parsed.endpoint || parsed.endpoint->kind != cdp::Endpoint::Kind::WebSocket) {
      return {{},
              named + " relays DevTools (se:cdp) at an address that cannot be used: " +
                  (parsed.error.empty() ? cdp::RedactEndpoint(url) : parsed.error)};
    }
    return {url, {}};
  }
  if (const std::string given =
          StringField(Member(capabilities, "goog:chromeOptions"), "debuggerAddress");
      !given.empty()) {
    const std::string url = HttpAddress(given);
    const cdp::ParsedEndpoint parsed = cdp::ParseEndpoint(url);
    if (!parsed.endpoint || parsed.endpoint->kind != cdp::Endpoint::Kind::Http) {
      return {{},
              named + " gave its browser a DevTools address (debuggerAddress) that cannot " +
                  "be used: " + (parsed.error.empty() ? cdp::RedactEndpoint(url) : parsed.error)};
    }
    // ChromeDriver's browser listens on the driver's own loopback. Reached
    // from here, that address would be a browser of this machine's, if any.
    if (IsLoopbackHost(parsed.endpoint->host) && !IsLoopbackHost(server.endpoint.host)) {
      return {{},
              named + " keeps its browser's DevTools on its own machine (" +
                  cdp::RedactEndpoint(url) +
                  "), out of reach from here: use a Selenium Grid, which relays DevTools, "
                  "or a ChromeDriver on this machine"};
    }
    return {url, {}};
  }
  return {{},
          named +
              " gave no DevTools address (neither se:cdp nor "
              "goog:chromeOptions.debuggerAddress): it must hand out Chrome or Chromium, "
              "and a Grid must have its DevTools relay on"};
}

}  // namespace

WebDriverSession::WebDriverSession(ServerUrl server, std::string id, OpenSessions& registry)
    : server_(std::move(server)),
      id_(std::move(id)),
      // Whatever the server put into the id stays in its path segment.
      deleteTarget_(server_.Target("/session/" + util::PercentEncode(id_))),
      registry_(registry) {
  ticket_ = registry_.Add(server_.endpoint, deleteTarget_);
}

WebDriverSession::Created WebDriverSession::Create(std::string_view serverUrl,
                                                   std::chrono::milliseconds timeout,
                                                   const SessionOptions& options) {
  Created created;
  ParsedServerUrl parsed = ParseServerUrl(serverUrl);
  if (!parsed.server) {
    created.error = std::move(parsed.error);
    return created;
  }
  ServerUrl& server = *parsed.server;
  const bool noSandbox =
      options.noSandbox.value_or(::geteuid() == 0 && IsLoopbackHost(server.endpoint.host));

  cdp::HttpRequest request;
  request.method = "POST";
  request.target = server.Target("/session");
  request.body = NewSessionRequest(options.headless, noSandbox).dump();
  request.asking = "asking for a new session";
  request.bodyLimit = kAnswerLimit;
  const cdp::HttpAnswer answer = cdp::Exchange(server.endpoint, request, timeout, options.cancel);
  if (answer.status == 0) {
    created.error =
        "cannot get a browser from the WebDriver server " + server.shown + ": " + answer.failure;
    if (answer.timedOut) created.error += " after " + Seconds(timeout);
    return created;
  }
  const json body = json::parse(answer.body, nullptr, false);
  if (answer.status != 200) {
    created.error =
        "the WebDriver server " + server.shown + " refused a new session: " + Refusal(answer, body);
    return created;
  }
  const json& value = Member(body, "value");
  std::string id = StringField(value, "sessionId");
  if (id.empty()) {
    const std::string shown = cdp::ShownBody(answer.body, kShownWords);
    created.error = "the WebDriver server " + server.shown +
                    " answered a new session without its id (value.sessionId): is it a W3C "
                    "WebDriver server?" +
                    (shown.empty() ? "" : " (" + shown + ")");
    return created;
  }

  // Listed from here on: whatever goes wrong next, the session gets deleted.
  OpenSessions& registry = options.registry ? *options.registry : OpenSessions::Process();
  std::unique_ptr<WebDriverSession> session(
      new WebDriverSession(std::move(server), std::move(id), registry));
  const auto failed = [&](std::string error) {
    const std::string ending = session->End();
    if (!ending.empty()) error += "; " + ending;
    created.error = std::move(error);
    return std::move(created);
  };
  if (!session->ticket_) {
    return failed("the run is stopping: the new session " + session->id_ + " on " +
                  session->server() + " was ended at once");
  }
  const json& capabilities = Member(value, "capabilities");
  session->capabilities_ = capabilities.is_object() ? capabilities : json::object();
  Found devTools = DevToolsAddress(session->capabilities_, session->server_);
  if (devTools.url.empty()) return failed(std::move(devTools.error));
  session->devToolsUrl_ = std::move(devTools.url);
  created.session = std::move(session);
  return created;
}

WebDriverSession::~WebDriverSession() {
  End();
}

std::string WebDriverSession::End(std::chrono::milliseconds timeout) noexcept {
  if (ended_) return {};
  ended_ = true;
  try {
    cdp::HttpRequest request;
    request.method = "DELETE";
    request.target = deleteTarget_;
    request.asking = "asking to end it";
    request.bodyLimit = kAnswerLimit;
    const cdp::HttpAnswer answer = cdp::Exchange(server_.endpoint, request, timeout);
    // Its owner has tried: whatever the outcome, a stop signal would only
    // try the same again.
    if (ticket_) registry_.Remove(*ticket_);
    const std::string what = "could not end the WebDriver session " + id_ + " on " + server_.shown;
    if (answer.status == 0) {
      return what + ": " + answer.failure + (answer.timedOut ? " after " + Seconds(timeout) : "");
    }
    if (answer.status / 100 == 2) return {};
    const json body = json::parse(answer.body, nullptr, false);
    // A session that the server has already ended (its own time-out, a node
    // lost) is as ended as can be.
    if (answer.status == 404 &&
        StringField(Member(body, "value"), "error") == "invalid session id") {
      return {};
    }
    return what + ": " + Refusal(answer, body);
  } catch (...) {
    // Out of memory or of threads for the look-up: nothing is thrown on from
    // an end, which may run in a destructor.
    try {
      if (ticket_) registry_.Remove(*ticket_);
      return "could not end the WebDriver session " + id_ + ": out of resources";
    } catch (...) {
      return {};
    }
  }
}

std::string WebDriverSession::devToolsShown() const {
  return cdp::RedactEndpoint(devToolsUrl_);
}

}  // namespace browser::webdriver
