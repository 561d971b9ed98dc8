// A browser shared with other clients, on a scripted transport: the page lives
// in a context of its own, and whatever happens, that context is disposed of
// and the browser itself is never closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "browser/cdp/CdpBrowser.h"
#include "cdp_fake_transport.h"

namespace browser::cdp {
namespace {

using testing::FakeTransport;

constexpr const char* kAddress = "ws://10.0.0.7:9222/devtools/browser/b?<redacted>";

struct Script {
  std::shared_ptr<std::vector<Json>> sent = std::make_shared<std::vector<Json>>();
  std::string refused;  // the method the browser refuses, if any

  std::unique_ptr<FakeTransport> Transport() const {
    auto transport = std::make_unique<FakeTransport>();
    FakeTransport* fake = transport.get();
    fake->onSend = [fake, sent = sent, refused = refused](const Json& command) {
      sent->push_back(command);
      const std::string method = command["method"];
      const std::int64_t id = command["id"];
      if (method == refused) {
        fake->Deliver(FakeTransport::ErrorReply(id, "not allowed here"));
      } else if (method == "Target.createBrowserContext") {
        fake->Deliver(FakeTransport::Reply(id, {{"browserContextId", "CTX"}}));
      } else if (method == "Target.createTarget") {
        fake->Deliver(FakeTransport::Reply(id, {{"targetId", "PAGE"}}));
      } else if (method == "Target.attachToTarget") {
        fake->Deliver(FakeTransport::Reply(id, {{"sessionId", "S"}}));
      } else if (method == "Page.getFrameTree") {
        fake->Deliver(FakeTransport::Reply(
            id, {{"frameTree", {{"frame", {{"id", "F"}, {"url", "about:blank"}}}}}}));
      } else {
        fake->Deliver(FakeTransport::Reply(id, Json::object()));
      }
    };
    return transport;
  }

  [[nodiscard]] std::vector<std::string> Methods() const {
    std::vector<std::string> methods;
    for (const Json& c : *sent) methods.push_back(c["method"]);
    return methods;
  }
  [[nodiscard]] const Json* Find(const std::string& method) const {
    for (const Json& c : *sent)
      if (c["method"] == method) return &c;
    return nullptr;
  }
};

bool Contains(const std::vector<std::string>& methods, const std::string& method) {
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

TEST(CdpRemoteBrowser, WorksInItsOwnContextAndDisposesOfItAtTheEnd) {
  Script script;
  auto started = CdpBrowser::Attach(script.Transport(), kAddress, {});
  ASSERT_TRUE(started.browser) << started.error;
  EXPECT_TRUE(started.browser->remote());
  EXPECT_EQ(started.browser->browserPid(), -1);
  EXPECT_EQ(started.browser->browserContextId(), "CTX");

  const Json* context = script.Find("Target.createBrowserContext");
  ASSERT_NE(context, nullptr);
  EXPECT_EQ((*context)["params"].value("disposeOnDetach", false), true);
  const Json* page = script.Find("Target.createTarget");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ((*page)["params"].value("browserContextId", ""), "CTX");
  // Another client's auto-attach may hold our new page; ours lets it go.
  const Json* run = script.Find("Runtime.runIfWaitingForDebugger");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->value("sessionId", ""), "S");

  const std::size_t before = script.sent->size();
  started.browser.reset();
  std::vector<std::string> atTheEnd;
  for (std::size_t i = before; i < script.sent->size(); ++i)
    atTheEnd.push_back((*script.sent)[i]["method"]);
  EXPECT_EQ(atTheEnd,
            (std::vector<std::string>{"Target.closeTarget", "Target.disposeBrowserContext"}));
  EXPECT_EQ(script.Find("Target.disposeBrowserContext")->at("params").value("browserContextId", ""),
            "CTX");
}

struct StartFailure {
  const char* refused;
  bool contextMade;  // so it must be disposed of
};

void PrintTo(const StartFailure& c, std::ostream* os) {
  *os << c.refused;
}

class CdpRemoteBrowserStart : public ::testing::TestWithParam<StartFailure> {};

TEST_P(CdpRemoteBrowserStart, FailsNamingTheBrowserAndLeavesNothingThere) {
  Script script;
  script.refused = GetParam().refused;
  const auto started = CdpBrowser::Attach(script.Transport(), kAddress, {});
  EXPECT_FALSE(started.browser);
  EXPECT_NE(started.error.find(kAddress), std::string::npos) << started.error;
  EXPECT_NE(started.error.find(script.refused), std::string::npos) << started.error;
  const auto methods = script.Methods();
  EXPECT_EQ(Contains(methods, "Target.disposeBrowserContext"), GetParam().contextMade);
  EXPECT_FALSE(Contains(methods, "Browser.close")) << "the browser is not ours to close";
}

INSTANTIATE_TEST_SUITE_P(Refusals, CdpRemoteBrowserStart,
                         ::testing::Values(StartFailure{"Target.createBrowserContext", false},
                                           StartFailure{"Target.createTarget", true},
                                           StartFailure{"Page.enable", true},
                                           StartFailure{"Target.setAutoAttach", true}),
                         [](const auto& info) {
                           std::string name = info.param.refused;
                           std::erase(name, '.');
                           return name;
                         });

}  // namespace
}  // namespace browser::cdp
