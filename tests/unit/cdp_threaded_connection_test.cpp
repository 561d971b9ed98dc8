// The connection read on a thread of its own, with pages driven from threads
// of their own: each call is resumed with its own answer, whatever order the
// answers come in, and a page whose answer does not come holds up nobody
// else. The browser is played over a real pipe pair, as ours is reached.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browser/cdp/Connection.h"
#include "browser/cdp/SessionRouter.h"
#include "util/Fd.h"

namespace browser::cdp {
namespace {

using std::chrono::milliseconds;

// The browser's end of the pipes: reads our commands, writes what the test
// says.
class PlayedBrowser {
 public:
  PlayedBrowser() {
    util::Pipe toBrowser = util::MakePipe();
    util::Pipe fromBrowser = util::MakePipe();
    commands_ = std::move(toBrowser.read);
    answers_ = std::move(fromBrowser.write);
    transport_ =
        std::make_unique<PipeTransport>(std::move(toBrowser.write), std::move(fromBrowser.read));
  }
  std::unique_ptr<Transport> TakeTransport() { return std::move(transport_); }

  // The next command we sent, waiting for it.
  Json NextCommand() {
    for (;;) {
      if (auto end = pending_.find('\0'); end != std::string::npos) {
        Json command = Json::parse(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        return command;
      }
      char buffer[4096];
      const ssize_t n = read(commands_.get(), buffer, sizeof buffer);
      if (n <= 0) return Json();
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  void Say(const Json& message) {
    const std::string framed = message.dump() + std::string(1, '\0');
    ASSERT_TRUE(util::WriteAll(answers_.get(), framed));
  }
  void Answer(const Json& command, Json result) {
    Say({{"id", command["id"]}, {"result", std::move(result)}});
  }
  // The browser goes away: its end of the pipe closes.
  void Die() { answers_.Close(); }

 private:
  util::Fd commands_;
  util::Fd answers_;
  std::unique_ptr<PipeTransport> transport_;
  std::string pending_;
};

class CdpThreadedConnection : public ::testing::Test {
 protected:
  CdpThreadedConnection() : connection_(browser_.TakeTransport()), router_(connection_) {
    router_.ReadOnOwnThread();
    a_ = Join("SA", "CA");
    b_ = Join("SB", "CB");
  }
  ~CdpThreadedConnection() override { connection_.Close(); }

  struct Page {
    std::unique_ptr<SessionRouter::Member> member;
    std::vector<std::string> arrived;  // touched by the page's thread only
    std::vector<std::thread::id> arrivedOn;
  };
  std::unique_ptr<Page> Join(const std::string& session, const std::string& context) {
    auto page = std::make_unique<Page>();
    Page* p = page.get();
    page->member = router_.Join({[p](const Event& e) {
      p->arrived.push_back(e.method);
      p->arrivedOn.push_back(std::this_thread::get_id());
    }});
    page->member->SetContext(context);
    page->member->Claim(session);
    return page;
  }

  PlayedBrowser browser_;
  Connection connection_;
  SessionRouter router_;
  std::unique_ptr<Page> a_, b_;
};

TEST_F(CdpThreadedConnection, CallsInFlightAnsweredOutOfOrderEachGetTheirOwn) {
  auto first = std::async(std::launch::async, [&] {
    return connection_.Call("Runtime.evaluate", {{"expression", "1"}}, "SA", milliseconds(60000));
  });
  const Json askedA = browser_.NextCommand();
  auto second = std::async(std::launch::async, [&] {
    return connection_.Call("Runtime.evaluate", {{"expression", "2"}}, "SB", milliseconds(60000));
  });
  const Json askedB = browser_.NextCommand();
  ASSERT_EQ(askedA["sessionId"], "SA");
  ASSERT_EQ(askedB["sessionId"], "SB");

  // B's answer first: B goes on while A's page has not answered.
  browser_.Answer(askedB, {{"value", "b"}});
  const CallResult b = second.get();
  ASSERT_TRUE(b.ok()) << b.error().Describe();
  EXPECT_EQ(b.result()["value"], "b");
  EXPECT_EQ(first.wait_for(milliseconds(0)), std::future_status::timeout)
      << "A has its answer before the browser gave it";

  browser_.Answer(askedA, {{"value", "a"}});
  const CallResult a = first.get();
  ASSERT_TRUE(a.ok()) << a.error().Describe();
  EXPECT_EQ(a.result()["value"], "a");
}

TEST_F(CdpThreadedConnection, ACallWhoseAnswerNeverComesEndsAtItsOwnTimeOutAlone) {
  std::promise<void> aGaveUp;
  auto hung = std::async(std::launch::async, [&] {
    CallResult r = connection_.Call("Runtime.evaluate", {}, "SA", milliseconds(50));
    aGaveUp.set_value();
    return r;
  });
  const Json askedA = browser_.NextCommand();
  const CallResult a = hung.get();
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().kind, CdpErrorKind::Timeout);

  // Its answer comes after all, and is nobody's: the next call on the same
  // page gets its own.
  browser_.Answer(askedA, {{"value", "late"}});
  auto next = std::async(std::launch::async, [&] {
    return connection_.Call("Runtime.evaluate", {}, "SA", milliseconds(60000));
  });
  const Json askedAgain = browser_.NextCommand();
  browser_.Answer(askedAgain, {{"value", "fresh"}});
  const CallResult again = next.get();
  ASSERT_TRUE(again.ok()) << again.error().Describe();
  EXPECT_EQ(again.result()["value"], "fresh");
}

TEST_F(CdpThreadedConnection, APageTakesItsEventsOnItsOwnThreadEvenInsideACall) {
  std::thread::id callerThread;
  auto call = std::async(std::launch::async, [&] {
    callerThread = std::this_thread::get_id();
    CallResult r = connection_.Call("Page.navigate", {}, "SA", milliseconds(60000));
    return r;
  });
  const Json asked = browser_.NextCommand();
  // A dialog blocks the page until it is answered, so the page's arrival
  // hook must see it while the call waits, not after.
  browser_.Say({{"method", "Page.javascriptDialogOpening"}, {"sessionId", "SA"}, {"params", {}}});
  browser_.Say({{"method", "Page.frameNavigated"}, {"sessionId", "SB"}, {"params", {}}});
  browser_.Answer(asked, Json::object());
  ASSERT_TRUE(call.get().ok());

  ASSERT_EQ(a_->arrived, std::vector<std::string>{"Page.javascriptDialogOpening"});
  EXPECT_EQ(a_->arrivedOn.front(), callerThread) << "not on the reading thread";
  EXPECT_TRUE(b_->arrived.empty()) << "B's event waits for B's own thread";
  EXPECT_GE(b_->member->ReadFd(), 0);
  b_->member->ReadAvailable();
  EXPECT_EQ(b_->arrived, std::vector<std::string>{"Page.frameNavigated"});

  // Each page dispatches only its own.
  std::vector<std::string> dispatched;
  a_->member->SetEventHandler([&](const Event& e) { dispatched.push_back("A " + e.method); });
  b_->member->SetEventHandler([&](const Event& e) { dispatched.push_back("B " + e.method); });
  while (a_->member->DispatchOneEvent()) {
  }
  while (b_->member->DispatchOneEvent()) {
  }
  EXPECT_EQ(dispatched,
            (std::vector<std::string>{"A Page.javascriptDialogOpening", "B Page.frameNavigated"}));
}

TEST_F(CdpThreadedConnection, ABrowserThatGoesAwayFailsEveryWaitingCallAndTellsEveryPageOnce) {
  auto a = std::async(std::launch::async, [&] {
    return connection_.Call("Runtime.evaluate", {}, "SA", milliseconds(60000));
  });
  browser_.NextCommand();
  auto b = std::async(std::launch::async, [&] {
    return connection_.Call("Runtime.evaluate", {}, "SB", milliseconds(60000));
  });
  browser_.NextCommand();
  browser_.Die();
  for (auto* call : {&a, &b}) {
    const CallResult r = call->get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, CdpErrorKind::Closed);
  }
  for (Page* page : {a_.get(), b_.get()}) {
    int failures = 0;
    page->member->SetEventHandler([&](const Event& e) { failures += e.failure ? 1 : 0; });
    while (page->member->DispatchOneEvent()) {
    }
    EXPECT_EQ(failures, 1);
  }
  EXPECT_FALSE(connection_.Post("Runtime.evaluate", {}, "SA"));
}

}  // namespace
}  // namespace browser::cdp
