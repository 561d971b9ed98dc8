// The DevTools connection on a scripted transport: routing of replies and
// events, time-outs, malformed input and a browser that goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "browser/cdp/Connection.h"
#include "cdp_fake_transport.h"

namespace browser::cdp {
namespace {

using std::chrono::milliseconds;
using testing::FakeTransport;

// Drives a Connection through a fake transport, whose clock also measures the waiting. Replies are
// scripted in onSend, which answers a command as it is sent, or handed over with Deliver. A Call
// reads until it has its own reply, while events stay in a queue and reach handled_ only through
// DispatchOneEvent. Command ids count up from 1 in each new connection, and tests that deliver a
// reply with a fixed id depend on that. A lost connection appears twice: as the error of the call
// and as one failure event in the queue.
class CdpConnection : public ::testing::Test {
 protected:
  CdpConnection() {
    auto transport = std::make_unique<FakeTransport>();
    // The pointer has to be taken before the move below, which leaves the local unique_ptr empty.
    fake_ = transport.get();
    connection_ = std::make_unique<Connection>(std::move(transport), fake_->clock());
    connection_->SetEventHandler([this](const Event& e) { handled_.push_back(e); });
  }
  // Answers every command with {"echo": method}.
  void AnswerEveryCommand() {
    // The reply is delivered while the command is still being sent, so it is already waiting when
    // the call starts to read.
    fake_->onSend = [this](const Json& command) {
      fake_->Deliver(FakeTransport::Reply(command["id"], {{"echo", command["method"]}}));
    };
  }
  // Empties the queue and returns only what this call dispatched, found by the length of handled_
  // beforehand. With one event handled earlier and two still queued, handled_ grows to three and
  // the last two are returned.
  std::vector<Event> DrainEvents() {
    std::vector<Event> before = handled_;
    while (connection_->DispatchOneEvent()) {
    }
    std::vector<Event> drained(handled_.begin() + static_cast<std::ptrdiff_t>(before.size()),
                               handled_.end());
    return drained;
  }
  // Counting also empties the queue, so a second call counts only failures queued since the first.
  // That is how the tests show that a disconnect is not reported again.
  int FailureEventCount() {
    int n = 0;
    for (const auto& e : DrainEvents()) n += e.failure ? 1 : 0;
    return n;
  }

  // Borrowed: the connection owns the transport, so this pointer is good only as long as
  // connection_ lives.
  FakeTransport* fake_ = nullptr;
  std::unique_ptr<Connection> connection_;
  std::vector<Event> handled_;
};

TEST_F(CdpConnection, ReplyReachesItsCallWhileEventsWaitInTheQueue) {
  // The hook stays silent because the reply, with id 1 for the first command, is delivered before
  // the call is made.
  fake_->onSend = [](const Json&) {};
  fake_->Deliver(FakeTransport::EventFrame("Page.first", {{"n", 1}}));
  // Three messages arrive in one piece with the reply in the middle, so the connection has to
  // split the piece and must not lose the event behind the reply.
  fake_->Deliver(FakeTransport::EventFrame("Page.second", {{"n", 2}}) +
                 FakeTransport::Reply(1, {{"value", 42}}) +
                 FakeTransport::EventFrame("Page.third", {{"n", 3}}));

  const CallResult r = connection_->Call("Runtime.evaluate", {{"expression", "1"}}, "S1");

  ASSERT_TRUE(r.ok()) << r.error().Describe();
  EXPECT_EQ(r.result()["value"], 42);
  ASSERT_EQ(fake_->sent().size(), 1u);
  EXPECT_EQ(fake_->sent()[0]["method"], "Runtime.evaluate");
  // The third argument of Call travels beside the method in the command, not inside its params.
  EXPECT_EQ(fake_->sent()[0]["sessionId"], "S1");
  EXPECT_TRUE(handled_.empty()) << "an event was dispatched inside the call";
  EXPECT_TRUE(connection_->HasQueuedEvents());

  // Read after the reply and still queued, in arrival order, one per dispatch.
  connection_->ReadAvailable();
  ASSERT_TRUE(connection_->DispatchOneEvent());
  ASSERT_EQ(handled_.size(), 1u);
  EXPECT_EQ(handled_[0].method, "Page.first");
  const auto rest = DrainEvents();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].method, "Page.second");
  EXPECT_EQ(rest[1].method, "Page.third");
  EXPECT_EQ(rest[1].params["n"], 3);
  EXPECT_FALSE(connection_->DispatchOneEvent());
}

TEST_F(CdpConnection, EventKeepsItsSession) {
  // The session id stands at the top level of the message, next to method and params, and has to
  // be carried over into the event.
  fake_->Deliver(FakeTransport::Frame(
      {{"method", "Page.lifecycleEvent"}, {"params", {{"name", "load"}}}, {"sessionId", "ABC"}}));
  connection_->ReadAvailable();
  const auto events = DrainEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].sessionId, "ABC");
  EXPECT_EQ(events[0].params["name"], "load");
}

TEST_F(CdpConnection, TimeOutNamesTheMethodAndTheLateReplyIsDropped) {
  fake_->onSend = [](const Json&) {};  // the first command is never answered
  const CallResult late = connection_->Call("Page.captureScreenshot", {}, {}, milliseconds(500));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, CdpErrorKind::Timeout);
  EXPECT_EQ(late.error().method, "Page.captureScreenshot");
  EXPECT_NE(late.error().Describe().find("Page.captureScreenshot"), std::string::npos);
  EXPECT_GE(fake_->now() - FakeTransport::TimePoint{}, milliseconds(500));

  // The old reply turns up just before the answer to the next call.
  fake_->onSend = [this](const Json& command) {
    // Both replies come in one piece, the stale one with id 1 first and the current one with id 2
    // behind it. Taking the first reply that arrives would return "late", so the match has to be
    // made by id.
    fake_->Deliver(FakeTransport::Reply(1, {{"who", "late"}}) +
                   FakeTransport::Reply(command["id"], {{"who", "current"}}));
  };
  const CallResult next = connection_->Call("Runtime.evaluate");
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next.result()["who"], "current");
  // A reply nobody waits for any more must not turn up as an event either.
  EXPECT_TRUE(DrainEvents().empty());
}

TEST_F(CdpConnection, ErrorReplyIsAProtocolErrorWithTheBrowsersText) {
  fake_->onSend = [this](const Json& command) {
    fake_->Deliver(FakeTransport::ErrorReply(command["id"], "No node with given id found"));
  };
  const CallResult r = connection_->Call("DOM.describeNode");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CdpErrorKind::Protocol);
  EXPECT_EQ(r.error().method, "DOM.describeNode");
  EXPECT_NE(r.error().message.find("No node with given id"), std::string::npos);
  // A refusal concerns one command only, so the connection stays usable.
  EXPECT_FALSE(connection_->closed());
}

// Adds a text parameter to the connection fixture, so each row starts with a new connection and
// its first command has id 1.
class CdpMalformedMessage : public CdpConnection,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(CdpMalformedMessage, IsSkippedAndTheCallStillGetsItsReply) {
  const std::string junk = GetParam();
  fake_->onSend = [&](const Json& command) {
    // The zero byte ends a message. It is built as a one-character string because appending the
    // literal "\0" would add nothing, and the junk would then run into the real reply.
    fake_->Deliver(junk + std::string(1, '\0') + FakeTransport::Reply(command["id"], {{"ok", 1}}));
  };
  const CallResult r = connection_->Call("Browser.getVersion");
  ASSERT_TRUE(r.ok()) << r.error().Describe();
  EXPECT_EQ(r.result()["ok"], 1);
  EXPECT_TRUE(DrainEvents().empty());
  EXPECT_FALSE(connection_->closed());
}

// Some rows are not JSON at all, others are valid JSON of the wrong shape. In the row whose id is
// the string "1", that id must not be taken for the number 1 the call is waiting for.
INSTANTIATE_TEST_SUITE_P(Junk, CdpMalformedMessage,
                         ::testing::Values("{not json", "", "[1,2,3]", "\"text\"",
                                           "{\"id\":\"1\",\"result\":{}}", "{\"params\":{}}",
                                           "{\"method\":7}",
                                           "{\"id\":1,\"result\":{\"t\":\"\xFF\"}}"));

TEST_F(CdpConnection, UnreadableReplyFailsItsCallAtOnce) {
  fake_->onSend = [this](const Json& command) {
    const std::string id = std::to_string(command["id"].get<int>());
    // Written by hand because the text must be broken: the escape is half of a surrogate pair,
    // which the JSON parser rejects, while the id in front of it still tells which call the reply
    // belongs to.
    fake_->Deliver("{\"id\":" + id + ",\"result\":{\"value\":\"\\ud800\"}}" + std::string(1, '\0'));
  };
  const auto start = fake_->now();
  const CallResult r = connection_->Call("Runtime.evaluate");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CdpErrorKind::Protocol);
  EXPECT_EQ(r.error().method, "Runtime.evaluate");
  EXPECT_EQ(fake_->now(), start) << "no waiting for the time-out";
  EXPECT_FALSE(connection_->closed());
}

TEST_F(CdpConnection, PostedCommandsReplyIsNeitherAResultNorAnEvent) {
  fake_->onSend = [this](const Json& command) {
    if (command["method"] == "Runtime.releaseObject") {
      // The posted command is refused, and that refusal is already waiting when the next call
      // reads, so the call has to pass over it to reach its own reply.
      fake_->Deliver(FakeTransport::ErrorReply(command["id"], "Invalid remote object id"));
    } else {
      fake_->Deliver(FakeTransport::Reply(command["id"], {{"echo", command["method"]}}));
    }
  };
  ASSERT_TRUE(connection_->Post("Runtime.releaseObject", {{"objectId", "x"}}));
  const CallResult r = connection_->Call("Runtime.evaluate");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.result()["echo"], "Runtime.evaluate");
  EXPECT_TRUE(DrainEvents().empty());
  // The two counters are separate: a posted command is not a round trip, since nobody waits for
  // its reply.
  EXPECT_EQ(connection_->roundTrips(), 1u);
  EXPECT_EQ(connection_->posts(), 1u);
}

TEST_F(CdpConnection, DisconnectFailsThePendingCallAndIsReportedOnce) {
  fake_->onSend = [this](const Json&) {
    // The command itself is written without trouble; the end comes while the call waits for its
    // reply, behind one event that must survive.
    fake_->Deliver(FakeTransport::EventFrame("Page.frameNavigated"));
    fake_->DisconnectAfterDelivery();
  };
  const auto start = fake_->now();
  const CallResult r = connection_->Call("Page.navigate");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CdpErrorKind::Closed);
  EXPECT_EQ(r.error().method, "Page.navigate");
  EXPECT_EQ(fake_->now(), start) << "a closed pipe must not wait out the time-out";
  EXPECT_TRUE(connection_->closed());

  // Later calls fail at once without writing anything.
  const auto sentBefore = fake_->sent().size();
  const CallResult after = connection_->Call("Runtime.evaluate");
  EXPECT_EQ(after.error().kind, CdpErrorKind::Closed);
  EXPECT_FALSE(connection_->Post("Runtime.releaseObject"));
  EXPECT_EQ(fake_->sent().size(), sentBefore);
  // Another read on a closed connection must not queue a second failure, which the count of two
  // events below would show.
  connection_->ReadAvailable();

  const auto events = DrainEvents();
  ASSERT_EQ(events.size(), 2u);
  // The failure stands behind the events read before it, so a handler sees them in the order in
  // which they happened.
  EXPECT_EQ(events[0].method, "Page.frameNavigated") << "events read before the end are kept";
  ASSERT_TRUE(events[1].failure.has_value());
  EXPECT_EQ(events[1].failure->kind, CdpErrorKind::Closed);
  EXPECT_EQ(events[1].failure->message, "end of file");
  connection_->ReadAvailable();
  EXPECT_EQ(FailureEventCount(), 0);
}

TEST_F(CdpConnection, BrokenPipeOnWriteIsADisconnectReportedOnce) {
  AnswerEveryCommand();
  ASSERT_TRUE(connection_->Call("Browser.getVersion").ok());
  // Here the write fails, not the read, and the result has to be the same: a Closed error and a
  // single failure event.
  fake_->BreakPipe();
  const CallResult r = connection_->Call("Page.navigate");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CdpErrorKind::Closed);
  // This call fails too but adds no event of its own, so the count below stays at one for both
  // calls.
  EXPECT_FALSE(connection_->Call("Page.reload").ok());
  EXPECT_EQ(FailureEventCount(), 1);
}

TEST_F(CdpConnection, IdleDisconnectIsNoticedByTheNonBlockingRead) {
  // No call is pending, so there is no error to return to anyone and the failure event is the only
  // sign of the loss.
  fake_->DisconnectAfterDelivery();
  connection_->ReadAvailable();
  EXPECT_TRUE(connection_->closed());
  EXPECT_EQ(FailureEventCount(), 1);
}

TEST_F(CdpConnection, ErrorsOfADeadBrowserCarryItsLastOutput) {
  connection_->SetStderrSource([] { return std::string("FATAL: out of memory"); });
  fake_->onSend = [](const Json&) {};
  const CallResult timedOut = connection_->Call("Page.navigate", {}, {}, milliseconds(10));
  EXPECT_NE(timedOut.error().Describe().find("FATAL: out of memory"), std::string::npos);

  // The output source is still set, so an empty browserStderr shows that the kind of error decides
  // whether the output is attached.
  fake_->onSend = [this](const Json& command) {
    fake_->Deliver(FakeTransport::ErrorReply(command["id"], "Cannot navigate"));
  };
  const CallResult refused = connection_->Call("Page.navigate");
  EXPECT_TRUE(refused.error().browserStderr.empty()) << "a refused command is not a dead browser";
}

// The browser's answer to one call is larger than the limit: that call fails
// at once, naming its method, the answer's size and the limit; the events
// around the answer, and the next call, are not touched.
TEST_F(CdpConnection, ReplyOverTheLimitFailsOnlyItsOwnCall) {
  constexpr std::size_t kMb = std::size_t{1} << 20;
  connection_->SetMessageLimit(kMb);
  fake_->onSend = [this](const Json& command) {
    const std::string big =
        FakeTransport::Reply(command["id"], {{"value", std::string(3 * kMb, 'x')}});
    // The first event and the start of the big answer share a piece, so passing over the answer
    // must not take the event with it.
    fake_->Deliver(FakeTransport::EventFrame("Page.before") + big.substr(0, 1000));
    // Sends the middle in pieces of at most half a megabyte and stops one byte short of the end,
    // which is kept back for the last delivery.
    for (std::size_t at = 1000; at + 1 < big.size(); at += kMb / 2) {
      fake_->Deliver(big.substr(at, std::min(kMb / 2, big.size() - 1 - at)));
    }
    // The final byte of the answer comes together with the next event, so the skipping has to stop
    // exactly there for Page.after to be read.
    fake_->Deliver(big.substr(big.size() - 1) + FakeTransport::EventFrame("Page.after"));
  };
  const auto start = fake_->now();
  const CallResult r = connection_->Call("Runtime.callFunctionOn");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CdpErrorKind::TooLarge);
  EXPECT_EQ(r.error().method, "Runtime.callFunctionOn");
  // The answer is 3 MB of text plus a few bytes of JSON around it. The size is rounded up to the
  // next hundredth, which makes it 3.01 and not 3.00.
  EXPECT_NE(r.error().message.find("3.01 MB, larger than the limit of 1 MB"), std::string::npos)
      << r.error().message;
  EXPECT_NE(r.error().Describe().find("Runtime.callFunctionOn"), std::string::npos);
  EXPECT_EQ(fake_->now(), start) << "no waiting for the time-out";
  EXPECT_FALSE(connection_->closed());

  AnswerEveryCommand();
  const CallResult next = connection_->Call("Runtime.evaluate");
  ASSERT_TRUE(next.ok()) << next.error().Describe();
  EXPECT_EQ(next.result()["echo"], "Runtime.evaluate");
  std::vector<std::string> methods;
  // A failure event is given a name of its own, so the comparison also proves that the oversized
  // answer queued no failure.
  for (const auto& e : DrainEvents()) methods.push_back(e.failure ? "failure" : e.method);
  EXPECT_EQ(methods, (std::vector<std::string>{"Page.before", "Page.after"}));
}

TEST_F(CdpConnection, EventOverTheLimitIsDroppedAndTheOthersKeepTheirOrder) {
  connection_->SetMessageLimit(std::size_t{1} << 20);
  // The middle event carries 2 MB against a limit of 1 MB. No call waits for it, so it is dropped
  // without an error and the connection goes on with the next message.
  fake_->Deliver(FakeTransport::EventFrame("Page.first") +
                 FakeTransport::EventFrame("Network.dataReceived",
                                           {{"data", std::string(std::size_t{2} << 20, 'x')}}) +
                 FakeTransport::EventFrame("Page.third"));
  connection_->ReadAvailable();
  std::vector<std::string> methods;
  for (const auto& e : DrainEvents()) methods.push_back(e.failure ? "failure" : e.method);
  EXPECT_EQ(methods, (std::vector<std::string>{"Page.first", "Page.third"}));
  EXPECT_FALSE(connection_->closed());
}

TEST(CdpErrorKindTest, EveryKindHasItsOwnText) {
  // The list is kept by hand, so a new kind is checked only once it is added here.
  const CdpErrorKind kinds[] = {CdpErrorKind::Protocol, CdpErrorKind::Timeout, CdpErrorKind::Closed,
                                CdpErrorKind::Crashed, CdpErrorKind::TooLarge};
  std::set<std::string_view> texts;
  for (auto kind : kinds) texts.insert(to_string(kind));
  // A set holds equal texts once, so two kinds sharing a text would make it smaller than the list.
  EXPECT_EQ(texts.size(), std::size(kinds));
}

// A step that must wait for the browser to have done the one before: it runs
// when that one's reply is read, not when it is sent, and also after a
// refusal, so that nothing waits on it for ever.
TEST_F(CdpConnection, NextStepRunsWhenTheReplyIsReadWhateverItSays) {
  std::vector<std::string> ran;
  fake_->onSend = [](const Json&) {};
  // The step refers to the local list, which has to outlive the connection's use of it; here both
  // steps have run before the test ends.
  ASSERT_TRUE(connection_->PostThen("Fetch.enable", Json::object(), "P",
                                    [&] { ran.push_back("after enable"); }));
  ASSERT_TRUE(connection_->PostThen("Fetch.disable", Json::object(), "P",
                                    [&] { ran.push_back("after disable"); }));
  connection_->ReadAvailable();
  EXPECT_TRUE(ran.empty()) << "no reply yet";
  fake_->Deliver(FakeTransport::Reply(1, Json::object()));
  // Reading alone runs the step; unlike an event, it does not wait for DispatchOneEvent.
  connection_->ReadAvailable();
  EXPECT_EQ(ran, std::vector<std::string>{"after enable"});
  fake_->Deliver(FakeTransport::ErrorReply(2, "refused"));
  connection_->ReadAvailable();
  EXPECT_EQ(ran, (std::vector<std::string>{"after enable", "after disable"}));
}

}  // namespace
}  // namespace browser::cdp
