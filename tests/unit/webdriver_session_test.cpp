// A WebDriver session against a scripted server on loopback that answers as a
// Grid, as a ChromeDriver, or as something going wrong: which DevTools
// address is taken, what a failure says, and that every session the server
// created is deleted, at the end or at once after a failure.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "browser/webdriver/WebDriverSession.h"
#include "fakes/FakeDesk.h"
#include "fakes/FakeWebDriver.h"
#include "scripted_http_server.h"
#include "workers/Workers.h"

namespace browser::webdriver {
namespace {

namespace http = test_http::http;
using nlohmann::json;
using test_http::Asked;
using test_http::Reply;
using test_http::ScriptedHttpServer;
using namespace std::chrono_literals;

// Builds the W3C shape of the answer, with both the id and the capabilities inside value. The rows
// that need another shape write their JSON out by hand.
std::string NewSession(const std::string& id, const json& capabilities) {
  return json{{"value", {{"sessionId", id}, {"capabilities", capabilities}}}}.dump();
}

const Reply kDeleted{http::status::ok, R"({"value":null})"};

// The session's own registry: a test never leaves one in the process's.
class WebDriverSessionTest : public ::testing::Test {
 protected:
  // Sets the registry last, over whatever the caller's options held, so a test cannot register a
  // session elsewhere by accident. The fixture's registry outlives the sessions held in a test
  // body, which leave it when they end.
  WebDriverSession::Created Create(const std::string& url, std::chrono::milliseconds timeout = 5s,
                                   SessionOptions options = {}) {
    options.registry = &registry;
    return WebDriverSession::Create(url, timeout, options);
  }
  OpenSessions registry;
};

// An empty devTools marks a row in which creation must fail; error is compared only then.
struct AnswerCase {
  const char* name;
  Reply reply;
  const char* devTools;  // the address taken; empty when the session fails
  const char* error;     // a part of the message when it fails
  // Speaks only of a delete sent during creation. It is false for the rows that succeed, although
  // their session is deleted later, when its owner lets it go.
  bool deleted;          // the server created a session, which must go at once
  std::chrono::milliseconds timeout = 5s;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes WithParamInterface rather than TestWithParam, which derives from ::testing::Test itself
// and would bring in that base a second time beside the fixture's.
class WebDriverAnswers : public WebDriverSessionTest,
                         public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(WebDriverAnswers, TakesTheDevToolsAddressOrFailsLeavingNoSession) {
  const AnswerCase& c = GetParam();
  // Replies are used in the order of the requests: the first answers the POST, the second
  // whichever DELETE follows, at once after an unusable answer or when the session goes out of
  // scope.
  ScriptedHttpServer server({c.reply, kDeleted});
  // Lives outside the inner block but is filled within it. Once the block ends, a good session has
  // sent its own DELETE, and a row that succeeds would look like one whose session was deleted at
  // once.
  std::vector<Asked> asked;
  {
    auto created = Create(server.url(), c.timeout);
    asked = server.asked();  // before the session's own end
    if (*c.devTools) {
      ASSERT_TRUE(created.session) << created.error;
      EXPECT_EQ(created.session->id(), "s-1");
      EXPECT_EQ(created.session->devToolsUrl(), c.devTools);
      EXPECT_EQ(registry.size(), 1u);
    } else {
      ASSERT_FALSE(created.session);
      EXPECT_NE(created.error.find(c.error), std::string::npos) << created.error;
      EXPECT_NE(created.error.find("the WebDriver server " + server.url()), std::string::npos)
          << created.error;
      EXPECT_EQ(registry.size(), 0u);
    }
  }
  ASSERT_GE(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "POST");
  EXPECT_EQ(asked[0].target, "/session");
  if (c.deleted) {
    // Asserted rather than expected, since the lines below read the second request.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].method, "DELETE");
    EXPECT_EQ(asked[1].target, "/session/s-1");
  } else {
    EXPECT_EQ(asked.size(), 1u);
  }
}

const json kChromeDriver = {{"browserName", "chrome"},
                            {"goog:chromeOptions", {{"debuggerAddress", "localhost:41821"}}}};
const json kGrid = {{"browserName", "chrome"},
                    {"se:cdp", "ws://grid:4444/session/s-1/se/cdp"},
                    {"goog:chromeOptions", {{"debuggerAddress", "localhost:41821"}}}};

// A failing row has deleted set where the answer held value.sessionId, and not where no id could
// be read, as there is nothing to name in a DELETE. For IPv6, ::1:9222 splits at its last colon
// and the host gains brackets. ChromeDriver's message already starts with its error code, so the
// code is not repeated; the Grid's does not, so "session not created: " goes before it. NoAnswer
// waits 300 ms, which the message gives as 0.3 s.
INSTANTIATE_TEST_SUITE_P(
    Answers, WebDriverAnswers,
    ::testing::Values(
        AnswerCase{"GridRelay",
                   {http::status::ok,
                    NewSession("s-1", {{"se:cdp", "ws://grid:4444/session/s-1/se/cdp"}})},
                   "ws://grid:4444/session/s-1/se/cdp",
                   "",
                   false},
        AnswerCase{"ChromeDriver",
                   {http::status::ok, NewSession("s-1", kChromeDriver)},
                   "http://localhost:41821",
                   "",
                   false},
        AnswerCase{"IPv6DebuggerAddress",
                   {http::status::ok,
                    NewSession("s-1", {{"goog:chromeOptions", {{"debuggerAddress", "::1:9222"}}}})},
                   "http://[::1]:9222",
                   "",
                   false},
        // A Grid names its node's own address as well, which is out of reach.
        AnswerCase{"GridRelayWinsOverTheNodesAddress",
                   {http::status::ok, NewSession("s-1", kGrid)},
                   "ws://grid:4444/session/s-1/se/cdp",
                   "",
                   false},
        AnswerCase{"NoDevToolsAddress",
                   {http::status::ok, NewSession("s-1", {{"browserName", "firefox"}})},
                   "",
                   "gave no DevTools address",
                   true},
        AnswerCase{"NoCapabilities",
                   {http::status::ok, R"({"value":{"sessionId":"s-1"}})"},
                   "",
                   "gave no DevTools address",
                   true},
        AnswerCase{"RelayOverTls",
                   {http::status::ok, NewSession("s-1", {{"se:cdp", "wss://grid/session/s-1"}})},
                   "",
                   "needs TLS",
                   true},
        AnswerCase{"ChromeDriverRefuses",
                   {http::status::internal_server_error,
                    R"({"value":{"error":"session not created","message":"session not created: )"
                    R"(Chrome instance exited.","stacktrace":"#0 0x5581225fff0e <unknown>"}})"},
                   "",
                   "refused a new session: session not created: Chrome instance exited. (HTTP 500)",
                   false},
        AnswerCase{"GridHasNoSuchNode",
                   {http::status::internal_server_error,
                    R"({"value":{"error":"session not created","message":"No nodes support )"
                    R"(the capabilities in the request"}})"},
                   "",
                   "session not created: No nodes support the capabilities",
                   false},
        AnswerCase{"NotAWebDriverServer",
                   {http::status::not_found, "<h1>Not Found</h1>"},
                   "",
                   "refused a new session: HTTP 404 (<h1>Not Found</h1>)",
                   false},
        AnswerCase{"NotJson",
                   {http::status::ok, "<html>a web server</html>"},
                   "",
                   "without its id (value.sessionId)",
                   false},
        // The JSON wire protocol before W3C put the id beside the value.
        AnswerCase{"NotW3C",
                   {http::status::ok, R"({"sessionId":"s-1","status":0,"value":{}})"},
                   "",
                   "without its id (value.sessionId)",
                   false},
        AnswerCase{"NoAnswer", {http::status::ok, "", true}, "", "after 0.3 s", false, 300ms}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole body is compared, so an extra capability fails as well as a missing one. JSON arrays
// compare in order: the switch that depends on an option comes before the two that are always
// expected.
TEST_F(WebDriverSessionTest, AsksForAChromeWithTheOptionsGiven) {
  struct Row {
    bool headless;
    bool noSandbox;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {true, false, {"--headless=new", "--disable-gpu", "--disable-component-update"}},
      {false, true, {"--no-sandbox", "--disable-gpu", "--disable-component-update"}},
  };
  for (const Row& row : rows) {
    // Each row needs its own server, because creating the session and ending it use up both
    // replies.
    ScriptedHttpServer server({{http::status::ok, NewSession("s-1", kChromeDriver)}, kDeleted});
    SessionOptions options;
    options.headless = row.headless;
    options.noSandbox = row.noSandbox;
    // The result is a temporary, so the session ends with this statement and its DELETE takes the
    // second reply. The POST is still the first request on record.
    ASSERT_TRUE(Create(server.url(), 5s, options).session);
    const auto asked = server.asked();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].contentType, "application/json; charset=utf-8");
    // With exceptions turned off, a body that is not JSON gives a discarded value, and the
    // comparison below fails and shows the text.
    const json body = json::parse(asked[0].body, nullptr, false);
    const json expected = {
        {"capabilities",
         {{"alwaysMatch",
           {{"browserName", "chrome"}, {"goog:chromeOptions", {{"args", row.args}}}}}}}};
    EXPECT_EQ(body, expected) << asked[0].body;
  }
}

TEST_F(WebDriverSessionTest, EndsOnceOnTheServersPathsAndForgetsTheSession) {
  // Two requests are expected but three replies are scripted, so a second DELETE would be answered
  // and then show up in the count below.
  ScriptedHttpServer server(
      {{http::status::ok, NewSession("a/b c", kChromeDriver)}, kDeleted, kDeleted});
  auto created = Create(server.url() + "/wd/hub/");
  ASSERT_TRUE(created.session) << created.error;
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(created.session->End(), "");
  EXPECT_TRUE(created.session->ended());
  // End takes the session out of the registry itself, without waiting for the object to be
  // destroyed, so a later stop signal finds nothing to delete twice.
  EXPECT_EQ(registry.size(), 0u);
  created.session.reset();  // ended already: nothing more is sent
  const auto asked = server.asked();
  // One POST and one DELETE: the reset above added nothing. In the id "a/b c" the slash is sent as
  // %2F and the space as %20, so it cannot add a segment to the path.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].target, "/wd/hub/session");
  EXPECT_EQ(asked[1].method, "DELETE");
  // The id stays one segment of the path, whatever the server put into it.
  EXPECT_EQ(asked[1].target, "/wd/hub/session/a%2Fb%20c");
}

// An "invalid session id" answer counts as success, since the session is gone, which is all that
// End wants. Other failures come back as text that names the session, the server and the reason.
TEST_F(WebDriverSessionTest, EndSaysWhatTheServerAnsweredExceptForASessionAlreadyGone) {
  struct Row {
    const char* name;
    Reply reply;
    const char* error;  // empty: counts as ended
  };
  const Row rows[] = {
      {"Deleted", kDeleted, ""},
      {"AlreadyGone",
       {http::status::not_found,
        R"({"value":{"error":"invalid session id","message":"Unable to find session"}})"},
       ""},
      {"Refused",
       {http::status::internal_server_error,
        R"({"value":{"error":"unknown error","message":"cannot kill Chrome"}})"},
       "unknown error: cannot kill Chrome (HTTP 500)"},
      {"NoAnswer", {http::status::ok, "", true}, "after 0.3 s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedHttpServer server({{http::status::ok, NewSession("s-1", kChromeDriver)}, row.reply});
    auto created = Create(server.url());
    ASSERT_TRUE(created.session) << created.error;
    // The wait given here bounds the DELETE alone, apart from the one used for creation. The
    // NoAnswer row runs into it and reports 0.3 s.
    const std::string ending = created.session->End(300ms);
    if (*row.error) {
      EXPECT_NE(ending.find("could not end the WebDriver session s-1 on " + server.url()),
                std::string::npos)
          << ending;
      EXPECT_NE(ending.find(row.error), std::string::npos) << ending;
    } else {
      EXPECT_EQ(ending, "");
    }
    // Holds for the failed rows too: once End has been tried, the registry lets go of the session
    // whatever the server said.
    EXPECT_EQ(registry.size(), 0u);
  }
}

TEST_F(WebDriverSessionTest, ASessionCreatedOnceTheRunStopsIsDeletedAtOnce) {
  // No session is open yet, so this only closes the registry. From here on Add refuses, and
  // whoever created a session has to delete it.
  registry.EndAllNow(1s);
  ScriptedHttpServer server({{http::status::ok, NewSession("s-1", kChromeDriver)}, kDeleted});
  const auto created = Create(server.url());
  EXPECT_FALSE(created.session);
  EXPECT_NE(created.error.find("the run is stopping"), std::string::npos) << created.error;
  const auto asked = server.asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].method, "DELETE");
  EXPECT_EQ(asked[1].target, "/session/s-1");
}

// The empty braces make the capabilities null, so there is an id but no DevTools address. The
// DELETE that follows is answered with HTTP 500, and its failure must be added to the first
// message, not replace it, or the operator would not learn that a session was left behind.
TEST_F(WebDriverSessionTest, AnUnusableAnswerAndAFailedDeleteAreBothTold) {
  ScriptedHttpServer server(
      {{http::status::ok, NewSession("s-1", {})}, {http::status::internal_server_error, "busy"}});
  const auto created = Create(server.url());
  ASSERT_FALSE(created.session);
  EXPECT_NE(created.error.find("gave no DevTools address"), std::string::npos) << created.error;
  EXPECT_NE(created.error.find("could not end the WebDriver session s-1"), std::string::npos)
      << created.error;
}

// --- the sessions of a run's workers, asked for side by side ---

// A browser that is only handed around.
class IdleHost final : public BrowserHost {
 public:
  WebBrowser& Browser() override { return browser_; }
  bool IsLoading() const override { return false; }
  unsigned long long RoundTrips() const override { return 0; }
  void SetFrameSink(std::function<void(const std::string&)>) override {}
  void MouseEvent(const std::string&, int, int, const std::string&, int, int, int, int) override {}
  void KeyEvent(const std::string&, const std::string&, const std::string&, const std::string&, int,
                int) override {}
  // There is no connection behind this host, hence no descriptor to watch and no events to
  // dispatch.
  int ReadFd() const override { return -1; }
  void ReadAvailable() override {}
  bool HasQueuedEvents() const override { return false; }
  bool DispatchOneEvent() override { return false; }

 private:
  fakes::FakeWebBrowser browser_;
};

// Looks every 10 ms until `holds`, for a minute at most: what the server
// sees of a closed connection comes on its own thread.
bool Eventually(const std::function<bool()>& holds) {
  // 6000 looks 10 ms apart make the minute. The condition is asked once more after the loop, so it
  // must be repeatable and free of side effects.
  for (int i = 0; i < 6000 && !holds(); ++i) std::this_thread::sleep_for(10ms);
  return holds();
}

using fakes::FakeWebDriver;
using run::ComingBrowsers;

TEST_F(WebDriverSessionTest, ARequestNeverAnsweredIsGivenUpAfterItsWaitWithItsConnection) {
  FakeWebDriver server({});  // holds every request
  int starts = 0;
  // Asks for one session and waits 300 ms for it. The factory would connect a browser to a granted
  // session; it counts its calls to show that none is made without one.
  ComingBrowsers coming(
      server.url(), 1, BrowserRequest{},
      [&](const BrowserRequest&, std::string&) {
        starts++;
        return std::make_unique<IdleHost>();
      },
      300ms, &registry);
  // Returns with a failure as well as with a browser, so a run whose only request fails is not
  // left waiting. The entry then has an empty browser and a filled error.
  const std::vector<ComingBrowsers::Came> first = coming.TakeFirst();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].browser);
  EXPECT_NE(first[0].error.find("asking for a new session failed"), std::string::npos)
      << first[0].error;
  EXPECT_NE(first[0].error.find("after 0.3 s"), std::string::npos) << first[0].error;
  EXPECT_EQ(first[0].said, "a worker got no browser: " + first[0].error);
  EXPECT_EQ(coming.outstanding(), 0);
  // Requests are numbered from 0. Giving up must also close the connection, so that the server can
  // tell that nobody waits for this session any more.
  EXPECT_TRUE(Eventually([&] { return server.Gone(0); }));
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(registry.size(), 0u);
}

// Four requests: the first is granted at once and is all the run waits for;
// the second, granted later, is handed on as it comes; the third is granted
// while the run gives up (its browser still being connected) and the fourth
// is never answered: the third's session is deleted, the fourth's request
// closed, and neither is handed on.
TEST_F(WebDriverSessionTest, TheFirstSessionStartsTheRunLaterOnesJoinThoseLeftAtTheEndAreDeleted) {
  // Only the first request has an answer ready. The others are held until Give names them by
  // number, which lets the test fix the order of events.
  FakeWebDriver server({FakeWebDriver::Lend("9001")});
  // Guards connecting, letGo and handed, which the factory and the HandTo callback touch on the
  // requests' threads while the test reads them on its own.
  std::mutex mutex;
  std::condition_variable changed;
  bool connecting = false, letGo = false;
  std::deque<ComingBrowsers::Came> handed;
  const auto factory = [&](const BrowserRequest& request,
                           std::string&) -> std::unique_ptr<BrowserHost> {
    std::unique_lock lock(mutex);
    // Stops only the third session's browser, known by the port lent to it. The server has then
    // created the session, but no browser is ready to hand on. The wait releases the mutex, so the
    // test can go on meanwhile.
    if (request.endpoint == "http://127.0.0.1:9003") {
      connecting = true;
      changed.notify_all();
      changed.wait(lock, [&] { return letGo; });
    }
    return std::make_unique<IdleHost>();
  };
  // Held by pointer so that the test can destroy it at a chosen point. The 60 s wait keeps the
  // held requests from timing out during the test.
  auto coming =
      std::make_unique<ComingBrowsers>(server.url(), 4, BrowserRequest{}, factory, 60s, &registry);

  std::vector<ComingBrowsers::Came> first = coming->TakeFirst();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].browser) << first[0].error;
  EXPECT_EQ(first[0].browser->session->id(), "s-1");
  EXPECT_EQ(first[0].browser->where, server.url());
  EXPECT_EQ(coming->outstanding(), 3);
  // Returns how many are still to come: three of the four, as TakeFirst took one.
  EXPECT_EQ(coming->HandTo([&](ComingBrowsers::Came came) {
    std::lock_guard lock(mutex);
    handed.push_back(std::move(came));
    changed.notify_all();
  }),
            3);
  // Give picks a request by its number, so all four must have reached the server before the first
  // is answered.
  ASSERT_TRUE(Eventually([&] { return server.asked() == 4; }));

  server.Give(1, FakeWebDriver::Lend("9002"));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return !handed.empty(); }));
    ASSERT_TRUE(handed[0].browser) << handed[0].error;
    EXPECT_EQ(handed[0].browser->session->id(), "s-2");
  }
  server.Give(2, FakeWebDriver::Lend("9003"));
  {
    std::unique_lock lock(mutex);
    // GiveUp has to fall while the third browser is being connected; calling it earlier would test
    // a request that was still unanswered.
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return connecting; }));
  }
  // Counts what it abandons: the third, still connecting, and the fourth, unanswered. The second
  // call finds nothing left and returns 0.
  EXPECT_EQ(coming->GiveUp(), 2);
  EXPECT_EQ(coming->GiveUp(), 0);
  {
    std::lock_guard lock(mutex);
    // Comes after GiveUp, so the third browser is finished when the run no longer wants it, and
    // before the reset below, which would otherwise wait for a thread stuck in the factory.
    letGo = true;
    changed.notify_all();
  }
  coming.reset();  // waits for the requests' threads

  // The requests' threads have ended, so handed can be read without the mutex.
  EXPECT_EQ(handed.size(), 1u);
  EXPECT_EQ(server.deleted(), std::vector<std::string>{"s-3"});
  EXPECT_TRUE(Eventually([&] { return server.Gone(3); }));
  // The first and second sessions are still open: they belong to the browsers handed out, and
  // neither GiveUp nor the reset touches them.
  EXPECT_EQ(registry.size(), 2u);
  // Destroying a browser ends its session. Clearing first before handed fixes the order of the
  // last two deletions, s-1 and then s-2.
  first.clear();
  handed.clear();
  EXPECT_EQ(server.deleted(), (std::vector<std::string>{"s-3", "s-1", "s-2"}));
  EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace browser::webdriver
