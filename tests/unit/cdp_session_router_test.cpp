// Several pages over one connection, on a scripted transport: whose each
// event is, whose gate decides a pop-up, who hears of a lost connection, and
// what closing one page leaves of the others.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/SessionRouter.h"
#include "cdp_fake_transport.h"

namespace browser::cdp {
namespace {

using testing::FakeTransport;

// An empty session id marks the event as the browser's own: the routing test then leaves
// "sessionId" out of the frame altogether instead of sending an empty string.
Event BrowserEvent(std::string method, Json params) {
  return Event{std::move(method), std::move(params), "", std::nullopt};
}
// The params stay an empty object, so the session id is all the router has to find an owner by.
Event SessionEvent(std::string method, std::string sessionId) {
  return Event{std::move(method), Json::object(), std::move(sessionId), std::nullopt};
}
// The new session's id travels in the params while the event itself has none. A session such as
// "NEW" is claimed by no page yet, so the context is what can tell whose target it is.
Event AttachedTo(const std::string& sessionId, const std::string& context) {
  return BrowserEvent(
      "Target.attachedToTarget",
      {{"sessionId", sessionId},
       {"targetInfo", {{"targetId", "T-" + sessionId}, {"browserContextId", context}}},
       {"waitingForDebugger", true}});
}

// --- the router alone: two pages, A in context CA with sessions SA and its
// pop-up PA, B in context CB with session SB ---

struct RouteCase {
  const char* name;
  Event event;
  // Must not be null, because the test reads its first character to tell "nobody" from a name.
  const char* owner;               // "A", "B", or "" for nobody
  bool defaultPageJoined = false;  // a page of the default context takes the rest
  bool letGo = false;              // our session to a target nobody claims is detached
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure
// instead of the bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs the router on a bare connection, without pages or scripted answers. Each member writes its
// name into two lists, one from its arrival hook and one from its queue's handler, so a test can
// compare both paths for the same event.
class CdpSessionRouterRoutes : public ::testing::TestWithParam<RouteCase> {
 protected:
  CdpSessionRouterRoutes() {
    auto transport = std::make_unique<FakeTransport>();
    fake_ = transport.get();
    // The clock is reached through fake_ because `transport` is moved from in the same call, and
    // the order in which arguments are evaluated is not fixed.
    connection_ = std::make_unique<Connection>(std::move(transport), fake_->clock());
    router_ = std::make_unique<SessionRouter>(*connection_);
    a_ = Join("A", {"SA", "PA"});
    a_->SetContext("CA");
    b_ = Join("B", {"SB"});
    b_->SetContext("CB");
  }

  std::unique_ptr<SessionRouter::Member> Join(const std::string& name,
                                              std::vector<std::string> sessions) {
    // The callbacks outlive this call, so they capture the name by value; capturing the parameter
    // by reference would leave it dangling.
    auto member = router_->Join({[this, name](const Event&) { arrived_.push_back(name); }});
    for (const std::string& session : sessions) member->Claim(session);
    member->SetEventHandler([this, name](const Event&) { dispatched_.push_back(name); });
    return member;
  }

  void DispatchAll() {
    // fallback_ is null unless the case joined a default page, and the check on `m` in the loop
    // skips it then.
    for (auto* m : {a_.get(), b_.get(), fallback_.get()}) {
      while (m && m->DispatchOneEvent()) {
      }
    }
  }

  FakeTransport* fake_ = nullptr;
  // Declaration order matters: destruction runs backwards, so the members go before the router
  // they joined, and the router before the connection it refers to.
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<SessionRouter> router_;
  std::unique_ptr<SessionRouter::Member> a_, b_, fallback_;
  std::vector<std::string> arrived_, dispatched_;
};

TEST_P(CdpSessionRouterRoutes, EachEventReachesItsOwnerOnlyOnce) {
  const RouteCase& c = GetParam();
  if (c.defaultPageJoined) {
    // The default page claims no session and has the empty context, so whatever reaches it is what
    // neither A nor B owns.
    fallback_ = Join("D", {});
    fallback_->SetContext("");
  }
  const Json params = c.event.params;
  Json frame = {{"method", c.event.method}, {"params", params}};
  if (!c.event.sessionId.empty()) frame["sessionId"] = c.event.sessionId;
  fake_->Deliver(FakeTransport::Frame(frame));
  // Reading comes first and dispatching second: the queues have nothing to hand out until the
  // frame has been read.
  connection_->ReadAvailable();
  DispatchAll();

  // Comparing whole lists catches a wrong owner as well as a second delivery: for owner "B" the
  // list must be exactly {"B"}, not {"B", "B"} or {"A", "B"}.
  const std::vector<std::string> expected =
      *c.owner ? std::vector<std::string>{c.owner} : std::vector<std::string>{};
  EXPECT_EQ(arrived_, expected) << "arrival hooks";
  EXPECT_EQ(dispatched_, expected) << "queues";
  EXPECT_FALSE(connection_->HasQueuedEvents()) << "nothing left in the connection's own queue";
  // A detach counts only when it names the session from the event's params. For TargetOfNoPage
  // both sides are "STRAY", which makes it true; with a default page joined the same event goes to
  // D and must give false.
  bool detached = false;
  for (const Json& sent : fake_->sent()) {
    detached = detached || (sent["method"] == "Target.detachFromTarget" &&
                            sent["params"].value("sessionId", "") == params.value("sessionId", ""));
  }
  EXPECT_EQ(detached, c.letGo);
}

// The last argument turns the row's name into the test's name, so names must be unique and free of
// punctuation. The STRAY and ELSE events appear twice, without and with a default page, to show
// that its presence alone changes the outcome.
INSTANTIATE_TEST_SUITE_P(
    Events, CdpSessionRouterRoutes,
    ::testing::Values(
        RouteCase{"PageSession", SessionEvent("Page.frameNavigated", "SB"), "B"},
        RouteCase{"PopupSession", SessionEvent("Fetch.requestPaused", "PA"), "A"},
        RouteCase{"NewTargetByContext", AttachedTo("NEW", "CB"), "B"},
        RouteCase{"DetachByItsSession",
                  BrowserEvent("Target.detachedFromTarget", {{"sessionId", "SA"}}), "A"},
        RouteCase{"TargetOfNoPage", AttachedTo("STRAY", "OTHER"), "", false, true},
        RouteCase{"TargetOfNoPageWithDefaultPage", AttachedTo("STRAY", "OTHER"), "D", true},
        RouteCase{"UnknownSession", SessionEvent("Page.frameNavigated", "ELSE"), ""},
        RouteCase{"UnknownSessionWithDefaultPage", SessionEvent("Page.frameNavigated", "ELSE"), "D",
                  true},
        RouteCase{"BrowserEventWithDefaultPage", BrowserEvent("Inspector.detached", {}), "D",
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- whole pages sharing one scripted browser ---

// Answers like a browser that gives each context, page and session a name of
// its own: contexts C1, C2, ...; page "PAGE-<context>"; session "S-<page>".
class CdpSharedPages : public ::testing::Test {
 protected:
  void SetUp() override {
    auto transport = std::make_unique<FakeTransport>();
    fake_ = transport.get();
    // Must be set before the pages attach, since attaching sends commands and needs their replies.
    // Each command is recorded before it is answered.
    fake_->onSend = [this](const Json& command) {
      sent_.push_back(command);
      Answer(command);
    };
    auto started = CdpBrowser::AttachContexts(std::move(transport), "ws://127.0.0.1:1/x", {}, 2);
    // A fatal check, because the next lines index both elements.
    ASSERT_EQ(started.browsers.size(), 2u) << started.error;
    a_ = std::move(started.browsers[0]);
    b_ = std::move(started.browsers[1]);
    // The raw pointer serves as the key of the result maps. It stays valid through the moves
    // above, which hand over ownership without moving the page itself.
    for (auto* page : {a_.get(), b_.get()}) {
      page->OnBrowserFailed = [this, page](const std::string&) { failures_[page]++; };
      page->OnNavigateComplete2 = [this, page](const std::string&, const std::string& url) {
        navigated_[page].push_back(url);
      };
    }
    // Skips the commands of attaching, so that the first Sent() of a test starts with what the
    // test itself caused.
    seen_ = sent_.size();
  }

  // Each name is built from the one before: context "C1" gives target "PAGE-C1", session
  // "S-PAGE-C1" and frame "F-S-PAGE-C1". A mix-up between pages therefore shows in the name. Other
  // commands succeed with an empty result.
  void Answer(const Json& command) {
    const std::string method = command["method"];
    const std::int64_t id = command["id"];
    // The command is const, so this lookup cannot add a missing key: commands must carry params.
    const Json& params = command["params"];
    Json result = Json::object();
    if (method == "Target.createBrowserContext") {
      result = {{"browserContextId", "C" + std::to_string(++contexts_)}};
    } else if (method == "Target.createTarget") {
      result = {{"targetId", "PAGE-" + params.value("browserContextId", "")}};
    } else if (method == "Target.attachToTarget") {
      result = {{"sessionId", "S-" + params.value("targetId", "")}};
    } else if (method == "Page.getFrameTree") {
      result = {
          {"frameTree",
           {{"frame", {{"id", "F-" + command.value("sessionId", "")}, {"url", "about:blank"}}}}}};
    }
    fake_->Deliver(FakeTransport::Reply(id, result));
  }

  // Reads until the browser has nothing more to say: the message and the
  // replies to what it made us send.
  void Receive(const Json& message) {
    fake_->Deliver(FakeTransport::Frame(message));
    // Both pages share the connection, so either can read for both; a_ may already be closed, but
    // one of the two must still exist. Events are only read here, and a test hands them out with
    // DispatchAll.
    Connection& connection = a_ ? a_->connection() : b_->connection();
    while (fake_->HasArrivals()) connection.ReadAvailable();
  }
  // The frame id follows the same pattern as the Page.getFrameTree answer, so the event concerns
  // the frame the page already knows.
  static Json Navigated(const std::string& session, const std::string& url) {
    return {{"method", "Page.frameNavigated"},
            {"sessionId", session},
            {"params", {{"frame", {{"id", "F-" + session}, {"url", url}}}}}};
  }
  static void DispatchAll(CdpBrowser* page) {
    while (page && page->DispatchOneEvent()) {
    }
  }

  // The commands sent since the last look, as "method session target/context".
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    // seen_ is kept between calls, so a command is reported once and an empty result means nothing
    // was sent since the last call. A command outside any session shows "-", as in
    // "Target.closeTarget - T-POP".
    for (; seen_ < sent_.size(); ++seen_) {
      const Json& c = sent_[seen_];
      std::string line = c["method"].get<std::string>() + " " + c.value("sessionId", "-");
      const Json& p = c["params"];
      for (const char* key : {"targetId", "browserContextId"}) {
        if (p.contains(key)) line += " " + p[key].get<std::string>();
      }
      out.push_back(line);
    }
    return out;
  }

  FakeTransport* fake_ = nullptr;  // owned by the pages' connection
  std::vector<Json> sent_;         // outlives it
  int contexts_ = 0;
  // Declared after sent_ and contexts_ so that the pages are destroyed first: closing them still
  // sends commands, which the transport's callback records there.
  std::unique_ptr<CdpBrowser> a_, b_;
  std::map<CdpBrowser*, int> failures_;
  std::map<CdpBrowser*, std::vector<std::string>> navigated_;
  std::size_t seen_ = 0;
};

using Lines = std::vector<std::string>;

TEST_F(CdpSharedPages, EachPageHasAContextAndSessionOfItsOwn) {
  EXPECT_EQ(a_->browserContextId(), "C1");
  EXPECT_EQ(b_->browserContextId(), "C2");
  EXPECT_EQ(a_->page().sessionId(), "S-PAGE-C1");
  EXPECT_EQ(b_->page().sessionId(), "S-PAGE-C2");
  EXPECT_EQ(&a_->connection(), &b_->connection()) << "one connection for both";
}

TEST_F(CdpSharedPages, EventsOfOnePageNeverReachTheOther) {
  Receive(Navigated("S-PAGE-C1", "http://a.test/"));
  Receive(Navigated("S-PAGE-C2", "http://b.test/"));
  // Both events have been read by now. Draining B first shows that A's event is neither lost nor
  // handed to B.
  DispatchAll(b_.get());
  EXPECT_EQ(navigated_[b_.get()], Lines{"http://b.test/"});
  EXPECT_TRUE(navigated_[a_.get()].empty()) << "A's event waits for A's loop";
  DispatchAll(a_.get());
  EXPECT_EQ(navigated_[a_.get()], Lines{"http://a.test/"});
  EXPECT_EQ(navigated_[b_.get()], Lines{"http://b.test/"}) << "and never goes to B";
}

TEST_F(CdpSharedPages, PopupOfContextBIsHeldAndDecidedByBOnly) {
  int askedA = 0, askedB = 0;
  // A would allow the window and B refuses it, so a decision by the wrong page would change the
  // commands as well as the counters.
  a_->OnNewWindow2 = [&](bool& cancel) {
    ++askedA;
    cancel = false;
  };
  b_->OnNewWindow2 = [&](bool& cancel) {
    ++askedB;
    cancel = true;
  };
  Receive({{"method", "Target.attachedToTarget"},
           {"params",
            {{"sessionId", "POP"},
             {"targetInfo",
              {{"targetId", "T-POP"},
               {"type", "page"},
               {"openerId", "PAGE-C2"},
               {"browserContextId", "C2"}}},
             {"waitingForDebugger", true}}}});
  // B's gate holds it: interception first, then it may run.
  EXPECT_EQ(Sent(),
            (Lines{"Page.enable POP", "Fetch.enable POP", "Runtime.runIfWaitingForDebugger POP"}));
  // The request comes on the pop-up's session, not on the session of B's page. No command may
  // answer it until B has decided.
  Receive(
      {{"method", "Fetch.requestPaused"}, {"sessionId", "POP"}, {"params", {{"requestId", "r1"}}}});
  EXPECT_EQ(Sent(), Lines{}) << "its request is held";

  // A's queue is drained first, so an event that had strayed there would be counted before B is
  // asked.
  DispatchAll(a_.get());
  EXPECT_EQ(askedA, 0);
  DispatchAll(b_.get());
  EXPECT_EQ(askedB, 1);
  EXPECT_EQ(Sent(), Lines{"Target.closeTarget - T-POP"})
      << "refused by B, its request never let go";
}

TEST_F(CdpSharedPages, LostConnectionIsReportedByEveryPageOnce) {
  fake_->DisconnectAfterDelivery();
  // This one read has to tell both pages, since they share the connection.
  a_->connection().ReadAvailable();
  b_->connection().ReadAvailable();  // nothing more to read: no second notice
  DispatchAll(a_.get());
  DispatchAll(b_.get());
  EXPECT_EQ(failures_[a_.get()], 1);
  EXPECT_EQ(failures_[b_.get()], 1);
  EXPECT_TRUE(a_->failed());
  EXPECT_TRUE(b_->failed());
}

TEST_F(CdpSharedPages, ClosingOnePageDisposesOfItsContextOnly) {
  a_.reset();
  EXPECT_EQ(Sent(), (Lines{"Target.closeTarget - PAGE-C1", "Target.disposeBrowserContext - C1"}));
  // Fatal, because the rest of the test talks to B over this connection.
  ASSERT_FALSE(b_->connection().closed()) << "B still needs the connection";

  EXPECT_TRUE(b_->Navigate("http://b.test/next"));
  EXPECT_EQ(Sent(), Lines{"Page.navigate S-PAGE-C2"});
  Receive(Navigated("S-PAGE-C2", "http://b.test/next"));
  DispatchAll(b_.get());
  EXPECT_EQ(navigated_[b_.get()], Lines{"http://b.test/next"});
  EXPECT_EQ(failures_[b_.get()], 0);

  // From here on only the recorded commands are looked at, because fake_ belongs to the connection
  // of the pages, and the last page is gone.
  b_.reset();
  EXPECT_EQ(Sent(), (Lines{"Target.closeTarget - PAGE-C2", "Target.disposeBrowserContext - C2"}))
      << "a browser not ours is never closed";
}

}  // namespace
}  // namespace browser::cdp
