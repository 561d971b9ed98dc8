// Pop-ups against real browsers: every way a page asks for a new window, in
// the headless shell we start (which refuses new windows itself) and in a
// full Chromium without that switch (as a Selenium Grid or a ChromeDriver
// lends one, pop-up blocker off). Each request raises the new-window event
// once; refused, the pop-up's address is never asked of the site and the
// page that asked goes on loading pages; allowed, the address is asked for.
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "cdp_e2e_fixture.h"

namespace browser::cdp::testing {
namespace {

struct Asking {
  const char* name;
  const char* page;     // asks for a new window as it loads
  const char* address;  // what the pop-up asks the site for, when it may
};

constexpr Asking kAskings[] = {
    {.name = "WindowOpen", .page = "/pop/open.html", .address = "/popup-target.html?from=open"},
    {.name = "WindowOpenInAFrame",
     .page = "/pop/frame.html",
     .address = "/popup-target.html?from=frame"},
    {.name = "BlankLink", .page = "/pop/link.html", .address = "/popup-target.html?from=link"},
    {.name = "BlankForm", .page = "/pop/form.html", .address = "/popup-target.html?from=form"},
    {.name = "PopupThatOpensAnother", .page = "/pop/chain.html", .address = "/pop/chain-first"},
    {.name = "LinkRetargetedByItsHandler",
     .page = "/pop/retarget.html",
     .address = "/popup-target.html?from=retarget"},
};

void PrintTo(const Asking& c, std::ostream* os) {
  *os << c.name;
}

struct Browser {
  const char* name;
  const char* path;  // empty: the default, the headless shell
  std::vector<std::string> args;
};

const Browser kBrowsers[] = {
    {.name = "HeadlessShell", .path = "", .args = {}},
    // ChromeDriver starts Chromium with its pop-up blocker off; so does this.
    {.name = "Chromium",
     .path = "/usr/lib/chromium/chromium",
     .args = {"--disable-popup-blocking"}},
};

void PrintTo(const Browser& c, std::ostream* os) {
  *os << c.name;
}

using PopupCase = std::tuple<Asking, Browser, bool>;

class CdpPopups : public CdpE2ETest, public ::testing::WithParamInterface<PopupCase> {
 protected:
  void SetUp() override {
    const Browser& browser = std::get<1>(GetParam());
    if (*browser.path && ::access(browser.path, X_OK) != 0) {
      GTEST_SKIP() << browser.path << " is not installed (chromium-driver brings it)";
    }
    CdpBrowser::Options options;
    options.launch.browserPath = browser.path;
    options.launch.extraArgs = browser.args;
    Relaunch(options);
  }
};

TEST_P(CdpPopups, AskTheControlOnceAndNeverHoldUpThePage) {
  const auto& [asking, browser, refuse] = GetParam();
  int asked = 0;
  browser_->OnNewWindow2 = [&](bool& cancel) {
    ++asked;
    cancel = refuse;
  };
  NavigateAndWait(site_.Url(asking.page));
  ASSERT_TRUE(Run([&] { return asked > 0; }, 20s)) << "no new-window event";

  if (refuse) {
    // The page that asked goes on: a whole page load later, nothing of the
    // pop-up has reached the site.
    NavigateAndWait(site_.Url("/result.html"));
    EXPECT_EQ(Evaluate("document.body.textContent"), "result");
    for (const auto& entry : site_.Log()) {
      EXPECT_EQ(entry.find("popup-target"), std::string::npos) << entry;
      EXPECT_EQ(entry.find("chain-first"), std::string::npos) << entry;
    }
  } else {
    EXPECT_TRUE(Run([&] { return site_.Requested(asking.address); }, 20s))
        << "the allowed pop-up never asked for " << asking.address;
  }
  Run([] { return false; }, 200ms);  // a second event would come by now
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(failures_.empty()) << failures_.front();
}

INSTANTIATE_TEST_SUITE_P(Pages, CdpPopups,
                         ::testing::Combine(::testing::ValuesIn(kAskings),
                                            ::testing::ValuesIn(kBrowsers), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name +
                                  (std::get<2>(info.param) ? "Refused" : "Allowed");
                         });

}  // namespace
}  // namespace browser::cdp::testing
