// A browser shared with other clients, on a scripted transport: the page lives
// in a context of its own, and whatever happens, that context is disposed of
// and the browser itself is never closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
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
  // Page.navigate is not answered until the test says so.
  bool holdNavigations = false;
  FakeTransport* fake = nullptr;  // owned by the browser's connection

  // Contexts "CTX", "CTX2", ...; pages "PAGE", "PAGE2", ... with sessions
  // "S", "S2", ...
  std::unique_ptr<FakeTransport> Transport() {
    auto transport = std::make_unique<FakeTransport>();
    fake = transport.get();
    auto made = std::make_shared<std::map<std::string, int>>();
    const auto name = [made](const std::string& base) {
      const int n = ++(*made)[base];
      return n == 1 ? base : base + std::to_string(n);
    };
    fake->onSend = [fake = fake, sent = sent, refused = refused, hold = holdNavigations,
                    name](const Json& command) {
      sent->push_back(command);
      const std::string method = command["method"];
      const std::int64_t id = command["id"];
      if (method == refused) {
        fake->Deliver(FakeTransport::ErrorReply(id, "not allowed here"));
      } else if (method == "Page.navigate" && hold) {
        return;
      } else if (method == "Target.createBrowserContext") {
        fake->Deliver(FakeTransport::Reply(id, {{"browserContextId", name("CTX")}}));
      } else if (method == "Target.createTarget") {
        fake->Deliver(FakeTransport::Reply(id, {{"targetId", name("PAGE")}}));
      } else if (method == "Target.attachToTarget") {
        fake->Deliver(FakeTransport::Reply(id, {{"sessionId", name("S")}}));
      } else if (method == "Runtime.evaluate") {
        fake->Deliver(
            FakeTransport::Reply(id, {{"result", {{"type", "object"}, {"objectId", "O"}}}}));
      } else if (method == "Page.getFrameTree") {
        fake->Deliver(FakeTransport::Reply(
            id, {{"frameTree", {{"frame", {{"id", "F"}, {"url", "about:blank"}}}}}}));
      } else {
        fake->Deliver(FakeTransport::Reply(id, Json::object()));
      }
    };
    return transport;
  }

  [[nodiscard]] std::vector<std::string> Methods(std::size_t from = 0) const {
    std::vector<std::string> methods;
    for (std::size_t i = from; i < sent->size(); ++i) methods.push_back((*sent)[i]["method"]);
    return methods;
  }
  // An event of session `sessionId` as the browser sends it, read and
  // handed to the page's handlers.
  void Tell(CdpBrowser& browser, const std::string& method, Json params,
            const std::string& sessionId) const {
    fake->Deliver(FakeTransport::Frame(
        {{"method", method}, {"params", std::move(params)}, {"sessionId", sessionId}}));
    browser.connection().ReadAvailable();
    while (browser.DispatchOneEvent()) {
    }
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

// A browser that is not ours has no switch that keeps pages from opening
// windows: a script in every new document refuses them and reports each one
// through a binding under a name of the page's own, which raises the
// new-window event; allowed, the address opens in a page of our context.
TEST(CdpRemoteBrowser, RefusesNewWindowsInThePageAndAsksTheControl) {
  Script script;
  auto started = CdpBrowser::Attach(script.Transport(), kAddress, {});
  ASSERT_TRUE(started.browser) << started.error;
  CdpBrowser& browser = *started.browser;
  const Json* binding = script.Find("Runtime.addBinding");
  const Json* refusal = script.Find("Page.addScriptToEvaluateOnNewDocument");
  ASSERT_NE(binding, nullptr);
  ASSERT_NE(refusal, nullptr);
  const std::string name = (*binding)["params"].value("name", "");
  EXPECT_TRUE(name.starts_with("__hv_")) << name;
  EXPECT_NE((*refusal)["params"].value("source", "").find(name), std::string::npos);
  EXPECT_TRUE(Contains(script.Methods(), "Runtime.enable")) << "a binding reports only then";

  std::vector<bool> answers = {true, false};
  int asked = 0;
  browser.OnNewWindow2 = [&](bool& cancel) { cancel = answers.at(asked++); };
  const std::string url = "http://site.test/popup/notice.jsp";
  const Json payload = Json{{"url", url}}.dump();
  // Not ours: another name, a window the browser tells of, a payload that
  // is no report.
  script.Tell(browser, "Runtime.bindingCalled", {{"name", "other"}, {"payload", payload}}, "S");
  script.Tell(browser, "Page.windowOpen", {{"url", url}}, "S");
  script.Tell(browser, "Runtime.bindingCalled", {{"name", name}, {"payload", "{"}}, "S");
  EXPECT_EQ(asked, 0);

  const std::size_t before = script.sent->size();
  script.Tell(browser, "Runtime.bindingCalled", {{"name", name}, {"payload", payload}}, "S");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(script.Methods(before), std::vector<std::string>{}) << "refused: nothing to do";
  script.Tell(browser, "Runtime.bindingCalled", {{"name", name}, {"payload", payload}}, "S");
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(script.Methods(before), std::vector<std::string>{"Target.createTarget"});
  const Json& opened = script.sent->back()["params"];
  EXPECT_EQ(opened.value("url", ""), url);
  EXPECT_EQ(opened.value("browserContextId", ""), "CTX");
}

// A page that stays loading may have a renderer that hangs for good: the
// page and its context go, and a fresh page in a fresh context takes its
// place, with the handlers kept and the old page's handles failing.
TEST(CdpRemoteBrowser, RenewedPageIsAFreshPageInAFreshContext) {
  Script script;
  auto started = CdpBrowser::Attach(script.Transport(), kAddress, {});
  ASSERT_TRUE(started.browser) << started.error;
  CdpBrowser& browser = *started.browser;
  std::vector<std::string> navigated;
  browser.OnNavigateComplete2 = [&](const std::string&, const std::string& url) {
    navigated.push_back(url);
  };
  const Ref<Node> oldDocument = browser.Document();
  ASSERT_TRUE(oldDocument);
  const std::size_t before = script.sent->size();

  ASSERT_TRUE(browser.RenewPage());
  const auto methods = script.Methods(before);
  ASSERT_GE(methods.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(methods.begin(), methods.begin() + 4),
            (std::vector<std::string>{"Target.closeTarget", "Target.disposeBrowserContext",
                                      "Target.createBrowserContext", "Target.createTarget"}));
  EXPECT_EQ(browser.browserContextId(), "CTX2");
  EXPECT_EQ(browser.page().sessionId(), "S2");
  EXPECT_EQ(script.Find("Target.disposeBrowserContext")->at("params").value("browserContextId", ""),
            "CTX");
  // The old page's handles are refused here, not sent to a page that is gone.
  const std::size_t renewed = script.sent->size();
  EXPECT_FALSE(oldDocument->QueryDocument()->get_URL());
  EXPECT_EQ(script.Methods(renewed), std::vector<std::string>{});

  script.Tell(browser, "Page.frameNavigated", {{"frame", {{"id", "F"}, {"url", "http://old/"}}}},
              "S");
  script.Tell(browser, "Page.frameNavigated", {{"frame", {{"id", "F"}, {"url", "http://new/"}}}},
              "S2");
  EXPECT_EQ(navigated, std::vector<std::string>{"http://new/"});
}

// A page past its deadline is not waited for: its calls fail at once, and
// the browser, asked whether it answers at all, stays usable. The fresh page
// put in its place, here in the same context (its cookies stay), is due at
// no time: its calls are answered.
TEST(CdpRemoteBrowser, ARenewedPageIsNotDueAsTheOneItReplacesWas) {
  Script script;
  auto started = CdpBrowser::Attach(script.Transport(), kAddress, {});
  ASSERT_TRUE(started.browser) << started.error;
  CdpBrowser& browser = *started.browser;
  std::vector<std::string> failures;
  browser.OnBrowserFailed = [&](const std::string& why) { failures.push_back(why); };
  const auto asked = [&](std::size_t from) {
    const auto methods = script.Methods(from);
    return std::count(methods.begin(), methods.end(), "Browser.getVersion");
  };

  browser.SetCallDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  const std::size_t due = script.sent->size();
  EXPECT_FALSE(browser.Document());
  EXPECT_EQ(asked(due), 1) << "whether the browser itself still answers";
  EXPECT_FALSE(browser.failed());

  const std::size_t renewing = script.sent->size();
  ASSERT_TRUE(browser.RenewPage(false));
  const auto methods = script.Methods(renewing);
  ASSERT_GE(methods.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(methods.begin(), methods.begin() + 2),
            (std::vector<std::string>{"Target.closeTarget", "Target.createTarget"}));
  EXPECT_FALSE(Contains(methods, "Target.disposeBrowserContext"));
  EXPECT_EQ(browser.browserContextId(), "CTX");
  EXPECT_EQ(browser.page().sessionId(), "S2");
  EXPECT_EQ(browser.page().deadline(), std::nullopt);
  EXPECT_TRUE(browser.Document());
  EXPECT_TRUE(failures.empty()) << failures.front();
}

// Until the browser answers a navigation, no event says that anything loads:
// the page counts as loading all the same, whether the answer is a start or
// a refusal.
TEST(CdpRemoteBrowser, ANavigationCountsAsLoadingUntilTheBrowserAnswersIt) {
  Script script;
  script.holdNavigations = true;
  auto started = CdpBrowser::Attach(script.Transport(), kAddress, {});
  ASSERT_TRUE(started.browser) << started.error;
  CdpBrowser& browser = *started.browser;
  EXPECT_FALSE(browser.navigationAsked());
  ASSERT_TRUE(browser.Navigate("http://site.test/"));
  ASSERT_TRUE(browser.NavigateFrame("F", "http://site.test/b"));
  EXPECT_TRUE(browser.navigationAsked());
  std::vector<std::int64_t> held;
  for (const Json& c : *script.sent) {
    if (c["method"] == "Page.navigate") held.push_back(c["id"]);
  }
  ASSERT_EQ(held.size(), 2u);
  script.fake->Deliver(FakeTransport::Reply(held[0], {{"frameId", "F"}, {"loaderId", "L"}}));
  browser.connection().ReadAvailable();
  EXPECT_TRUE(browser.navigationAsked()) << "one is still unanswered";
  script.fake->Deliver(FakeTransport::ErrorReply(held[1], "Cannot navigate to invalid URL"));
  browser.connection().ReadAvailable();
  EXPECT_FALSE(browser.navigationAsked());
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
