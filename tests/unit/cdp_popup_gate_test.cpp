// The pop-up gate on a scripted transport: which targets are held for a
// decision, and what each decision sends to the browser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/cdp/PopupGate.h"
#include "cdp_fake_transport.h"

namespace browser::cdp {
namespace {

using testing::FakeTransport;

// Plays the browser's side for a gate whose opener is OURS. Events are handed straight to
// OnArrival, while replies to the gate's commands wait in the transport until a test reads them,
// so a test can look at what was sent between two steps.
class CdpPopupGate : public ::testing::Test {
 protected:
  CdpPopupGate() {
    auto transport = std::make_unique<FakeTransport>();
    fake_ = transport.get();
    // Every command gets an empty success reply, but it is only queued here. The gate learns of it
    // when the connection is read, which is what AnswerAll does.
    fake_->onSend = [this](const Json& command) {
      fake_->Deliver(FakeTransport::Reply(command["id"], Json::object()));
    };
    connection_ = std::make_unique<Connection>(std::move(transport), fake_->clock());
    gate_ = std::make_unique<PopupGate>(*connection_);
    gate_->SetOpener("OURS");
  }

  // The session and the target have different ids: session P belongs to target-P. Commands sent to
  // the pop-up use the first, while closing it or being named as an opener uses the second. An
  // empty opener or context is left out of the target info altogether, not sent as an empty
  // string.
  static Event Attached(const std::string& session, const std::string& type,
                        const std::string& opener, bool waiting = true,
                        const std::string& context = {}) {
    Json info = {{"targetId", "target-" + session}, {"type", type}, {"url", ""}};
    if (!opener.empty()) info["openerId"] = opener;
    if (!context.empty()) info["browserContextId"] = context;
    // The attach event comes on the browser's own session, hence the empty third field; the new
    // session is named in the parameters.
    return Event{"Target.attachedToTarget",
                 {{"sessionId", session}, {"targetInfo", info}, {"waitingForDebugger", waiting}},
                 "",
                 std::nullopt};
  }
  // Unlike the attach event, this one arrives on the pop-up's own session, and that is how the
  // gate knows whose request it is.
  static Event Paused(const std::string& session, const std::string& request) {
    return Event{"Fetch.requestPaused", {{"requestId", request}}, session, std::nullopt};
  }

  // The browser's answers to everything sent so far, each read as it comes.
  void AnswerAll() {
    while (fake_->HasArrivals()) connection_->ReadAvailable();
  }

  // The commands sent since the last look, as "method session [detail]".
  std::vector<std::string> Sent() {
    // seen_ moves on with each line, so every call reports only what is new, and a bare call
    // throws away the commands so far. A command without a session shows "-": closing target-P
    // reads "Target.closeTarget - target-P".
    std::vector<std::string> out;
    for (; seen_ < fake_->sent().size(); ++seen_) {
      const Json& c = fake_->sent()[seen_];
      std::string line = c["method"].get<std::string>() + " " + c.value("sessionId", "-");
      const Json& p = c["params"];
      if (p.contains("requestId")) line += " " + p["requestId"].get<std::string>();
      if (p.contains("targetId")) line += " " + p["targetId"].get<std::string>();
      if (p.contains("sessionId")) line += " " + p["sessionId"].get<std::string>();
      out.push_back(line);
    }
    return out;
  }

  // Not owned: the transport belongs to connection_, so this pointer is good only as long as that
  // lives.
  FakeTransport* fake_ = nullptr;
  std::unique_ptr<Connection> connection_;
  // Declared after connection_, and so destroyed before it, because the gate is built on a
  // reference to the connection.
  std::unique_ptr<PopupGate> gate_;
  std::size_t seen_ = 0;
};

using Lines = std::vector<std::string>;

TEST_F(CdpPopupGate, OurPopupRunsWithItsRequestsHeldUntilAllowed) {
  const Event attached = Attached("P", "page", "OURS");
  gate_->OnArrival(attached);
  // Both commands go out before any reply is read; the resume is missing because it waits for the
  // answer to them.
  EXPECT_EQ(Sent(), (Lines{"Page.enable P", "Fetch.enable P"})) << "interception first";
  AnswerAll();  // the browser says it is on
  EXPECT_EQ(Sent(), Lines{"Runtime.runIfWaitingForDebugger P"}) << "only then it may run";
  gate_->OnArrival(Paused("P", "r1"));
  gate_->OnArrival(Paused("P", "r2"));
  EXPECT_EQ(Sent(), Lines{}) << "held";
  EXPECT_EQ(gate_->AwaitingDecision(attached), "P");

  // The second argument of Decide is the refusal: false lets the pop-up go on and releases its
  // held requests in the order they came.
  gate_->Decide("P", false);
  EXPECT_EQ(Sent(), (Lines{"Fetch.continueRequest P r1", "Fetch.continueRequest P r2"}));
  gate_->OnArrival(Paused("P", "r3"));
  EXPECT_EQ(Sent(), Lines{"Fetch.continueRequest P r3"}) << "later requests go at once";
  EXPECT_EQ(gate_->AwaitingDecision(attached), "");
  // The pop-up was already allowed, so this late refusal must not close it.
  gate_->Decide("P", true);
  EXPECT_EQ(Sent(), Lines{}) << "one decision per pop-up";
}

TEST_F(CdpPopupGate, RefusedPopupIsClosedOnlyOnceItRunsAndItsRequestsNeverGo) {
  const Event attached = Attached("P", "page", "OURS");
  gate_->OnArrival(attached);
  // The request arrives before the replies are read, so the refusal below meets a pop-up that is
  // still paused and has a request held.
  gate_->OnArrival(Paused("P", "r1"));
  Sent();
  gate_->Decide("P", true);
  // Closed while still paused it could leave the renderer it shares with its
  // opener paused for good: it is told to run (its requests held) and closed
  // once the browser says it runs.
  EXPECT_EQ(Sent(), Lines{});
  // One call covers the whole chain: the replies to the enabling commands bring the resume, and
  // the reply to the resume, queued while the loop runs, brings the close.
  AnswerAll();
  EXPECT_EQ(Sent(), (Lines{"Runtime.runIfWaitingForDebugger P", "Target.closeTarget - target-P"}));
  // A request after the refusal is neither continued nor answered; it simply stays held.
  gate_->OnArrival(Paused("P", "r2"));
  AnswerAll();
  EXPECT_EQ(Sent(), Lines{});

  // Refused once it runs: closed at once.
  const Event second = Attached("Q", "page", "OURS");
  gate_->OnArrival(second);
  AnswerAll();
  EXPECT_EQ(Sent(),
            (Lines{"Page.enable Q", "Fetch.enable Q", "Runtime.runIfWaitingForDebugger Q"}));
  gate_->Decide("Q", true);
  EXPECT_EQ(Sent(), Lines{"Target.closeTarget - target-Q"});
}

TEST_F(CdpPopupGate, PopupRunsEvenWhenItsRequestsCannotBeHeld) {
  // Replaces the fixture's handler so that Fetch.enable alone fails and the other commands still
  // succeed.
  fake_->onSend = [this](const Json& command) {
    fake_->Deliver(command["method"] == "Fetch.enable"
                       ? FakeTransport::ErrorReply(command["id"], "Fetch is not available")
                       : FakeTransport::Reply(command["id"], Json::object()));
  };
  gate_->OnArrival(Attached("P", "page", "OURS"));
  // Refused before any reply is read: the decision has to be kept until the failed Fetch.enable
  // and then the resume have been answered.
  gate_->Decide("P", true);
  AnswerAll();
  // Paused it would hold up its opener for good; closed, it sends nothing more.
  EXPECT_EQ(Sent(), (Lines{"Page.enable P", "Fetch.enable P", "Runtime.runIfWaitingForDebugger P",
                           "Target.closeTarget - target-P"}));
}

TEST_F(CdpPopupGate, PopupOfOurPopupIsOursAndItsDialogsAreAnswered) {
  gate_->OnArrival(Attached("P", "page", "OURS"));
  AnswerAll();
  Sent();
  // The opener is the target id of the first pop-up, not its session P, so the gate must have
  // remembered the targets it holds as possible openers.
  const Event grandchild = Attached("Q", "page", "target-P");
  gate_->OnArrival(grandchild);
  AnswerAll();
  EXPECT_EQ(Sent(),
            (Lines{"Page.enable Q", "Fetch.enable Q", "Runtime.runIfWaitingForDebugger Q"}));
  EXPECT_EQ(gate_->AwaitingDecision(grandchild), "Q");

  // A dialog blocks the renderer that the pop-up may share with our page.
  gate_->OnArrival(Event{"Page.javascriptDialogOpening", {{"type", "alert"}}, "Q", std::nullopt});
  EXPECT_EQ(Sent(), Lines{"Page.handleJavaScriptDialog Q"});
  gate_->OnArrival(Event{"Page.javascriptDialogOpening", {{"type", "alert"}}, "X", std::nullopt});
  EXPECT_EQ(Sent(), Lines{}) << "not a pop-up of ours";
}

// A target the gate should not hold. The field sent lists the commands expected on its arrival,
// which is nothing when it is not waiting for a debugger.
struct OtherTarget {
  const char* name;
  const char* type;
  const char* opener;
  bool waiting;
  Lines sent;
};

void PrintTo(const OtherTarget& c, std::ostream* os) {
  *os << c.name;
}

class CdpPopupGateOthers : public CdpPopupGate,
                           public ::testing::WithParamInterface<OtherTarget> {};

// Checks that such a target is resumed if it waits, is not offered for a decision, and has its
// paused requests ignored, with no interception switched on.
TEST_P(CdpPopupGateOthers, RunOnWithoutADecision) {
  const OtherTarget& c = GetParam();
  const Event attached = Attached("X", c.type, c.opener, c.waiting);
  gate_->OnArrival(attached);
  connection_->ReadAvailable();
  EXPECT_EQ(Sent(), c.sent);
  EXPECT_EQ(gate_->AwaitingDecision(attached), "");
  gate_->OnArrival(Paused("X", "r1"));
  EXPECT_EQ(Sent(), Lines{}) << "its requests are none of our business";
}

// The worker names OURS as its opener and is still not held: the type must be page as well.
INSTANTIATE_TEST_SUITE_P(
    Targets, CdpPopupGateOthers,
    ::testing::Values(
        OtherTarget{
            "PageOpenedByAnother", "page", "SOMEONE", true, {"Runtime.runIfWaitingForDebugger X"}},
        OtherTarget{"PageWithoutOpener", "page", "", true, {"Runtime.runIfWaitingForDebugger X"}},
        OtherTarget{"WorkerOfOurs", "worker", "OURS", true, {"Runtime.runIfWaitingForDebugger X"}},
        OtherTarget{"AlreadyRunning", "page", "SOMEONE", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A browser shared with other runs tells every client of every new target;
// any one client's resume runs a paused one. So a target of another context
// is never resumed by us (its pop-up would send its requests before its own
// gate holds them), only let go of.
struct SharedTarget {
  const char* name;
  const char* type;
  const char* opener;
  // Empty means that the target info carries no context at all, which counts as foreign once the
  // gate has a context of its own.
  const char* context;
  bool waiting;
  Lines sent;
  // True only for a pop-up that is held; a target that is merely resumed or detached needs no
  // decision.
  bool awaitsDecision;
};

void PrintTo(const SharedTarget& c, std::ostream* os) {
  *os << c.name;
}

class CdpPopupGateShared : public CdpPopupGate,
                           public ::testing::WithParamInterface<SharedTarget> {};

TEST_P(CdpPopupGateShared, ActsOnlyOnTargetsOfItsOwnContext) {
  const SharedTarget& c = GetParam();
  // The other tests leave the context unset, and their targets name none; setting it is what makes
  // the gate compare contexts.
  gate_->SetContext("MINE");
  const Event attached = Attached("X", c.type, c.opener, c.waiting, c.context);
  gate_->OnArrival(attached);
  AnswerAll();
  EXPECT_EQ(Sent(), c.sent);
  EXPECT_EQ(gate_->AwaitingDecision(attached), c.awaitsDecision ? "X" : "");
}

// Foreign targets are detached whether or not they wait. Within the context MINE the usual rules
// apply: the pop-up of OURS is held, and the worker, which has no opener, is just resumed.
INSTANTIATE_TEST_SUITE_P(
    Targets, CdpPopupGateShared,
    ::testing::Values(
        SharedTarget{"PopupOfAnotherRun",
                     "page",
                     "THEIRS",
                     "OTHER",
                     true,
                     {"Target.detachFromTarget - X"},
                     false},
        SharedTarget{
            "PageOfAnotherRun", "page", "", "OTHER", false, {"Target.detachFromTarget - X"}, false},
        SharedTarget{"PageOfTheDefaultContext",
                     "page",
                     "",
                     "",
                     false,
                     {"Target.detachFromTarget - X"},
                     false},
        SharedTarget{"OurPopup",
                     "page",
                     "OURS",
                     "MINE",
                     true,
                     {"Page.enable X", "Fetch.enable X", "Runtime.runIfWaitingForDebugger X"},
                     true},
        SharedTarget{"WorkerOfOurContext",
                     "worker",
                     "",
                     "MINE",
                     true,
                     {"Runtime.runIfWaitingForDebugger X"},
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CdpPopupGate, DetachedPopupIsForgotten) {
  const Event attached = Attached("P", "page", "OURS");
  gate_->OnArrival(attached);
  // Detached while the replies to the enabling commands are still unread, so the pop-up was
  // neither running nor decided.
  gate_->OnArrival(Event{"Target.detachedFromTarget", {{"sessionId", "P"}}, "", std::nullopt});
  Sent();
  EXPECT_EQ(gate_->AwaitingDecision(attached), "");
  // The session is gone, so a decision that comes too late must send nothing, not even a close.
  gate_->Decide("P", true);
  EXPECT_EQ(Sent(), Lines{});
}

}  // namespace
}  // namespace browser::cdp
