// Batches on a site whose every result page asks for a new window, four
// workers at once, in the local browser and in browsers lent by a
// ChromeDriver: "Result.txt" as one worker writes it, no request of any
// pop-up on the site, and no page that waited on one (none timed out, none
// was tried again).
#include <string>
#include <tuple>
#include <vector>

#include "HarvesterRunFixture.h"
#include "WebDriverServers.h"

namespace {

using namespace harvester_e2e;
using site::PopupKind;

struct Kind {
  const char* name;
  PopupKind popups;
};

constexpr Kind kKinds[] = {
    {.name = "WindowOpen", .popups = PopupKind::kOpen},
    {.name = "BlankLink", .popups = PopupKind::kLink},
    {.name = "BlankForm", .popups = PopupKind::kForm},
    {.name = "PopupThatOpensAnother", .popups = PopupKind::kChain},
};

const std::vector<std::string> kFour = {
    kKeyword,                                // 꽃남: three pages
    "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80",  // 해운대
    "\xEC\x98\x81\xED\x99\x94",              // 영화
    "\xEB\x93\x9C\xEB\x9D\xBC\xEB\xA7\x88",  // 드라마
};

// The kind of pop-up, and whether the browsers are lent by a ChromeDriver.
class PopupBatch : public HarvesterRunTest,
                   public ::testing::WithParamInterface<std::tuple<Kind, bool>> {};

TEST_P(PopupBatch, NoPageWaitsOnAPopupAndNoneReachesTheSite) {
  const auto& [kind, lent] = GetParam();
  std::unique_ptr<ChromeDriver> driver;
  if (lent) {
    ASSERT_TRUE(std::filesystem::exists(kChromeDriver))
        << "install chromium-driver (scripts/install-deps.sh)";
    driver = std::make_unique<ChromeDriver>();
    ASSERT_FALSE(driver->url().empty()) << "ChromeDriver did not start: " << driver->said();
  }
  const auto served = StartSite({.popups = kind.popups});
  std::vector<std::string> extra;
  for (std::size_t i = 1; i < kFour.size(); ++i) extra.insert(extra.end(), {"--keyword", kFour[i]});
  // A page held up by a pop-up would be given up on after this, and tried
  // again: the run would still end, and say so.
  extra.insert(extra.end(), {"--jobs", "4", "--page-timeout-ms", "30000"});
  if (driver) extra.insert(extra.end(), {"--webdriver", driver->url()});

  const auto r = Run(Argv(served->rootUrl(), kFour.front(), extra));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string expected;
  for (const std::string& keyword : kFour) expected += ExpectedResult(keyword);
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), expected) << r.err;
  EXPECT_EQ(r.err.find("trying again"), std::string::npos) << r.err;
  int resultPages = 0;
  for (const std::string& line : served->AccessLog()) {
    EXPECT_EQ(line.find("/popup/"), std::string::npos) << line;
    resultPages += line.find("/zorvik/search.jsp") != std::string::npos;
  }
  // Each result page asked for a window: 3 of 꽃남, 1 of each other keyword.
  EXPECT_GE(resultPages, 6);
  ExpectNothingLeftBehind(r);
}

INSTANTIATE_TEST_SUITE_P(Batches, PopupBatch,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "InLentBrowsers"
                                                           : "InTheLocalBrowser");
                         });

}  // namespace
