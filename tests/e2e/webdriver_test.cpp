// A browser lent by a real WebDriver server: Debian's ChromeDriver (package
// chromium-driver) on loopback, driving Debian's Chromium. The session's
// DevTools address must carry our own browser control, and the session's end
// must leave neither a session in the driver nor a process or profile of its
// browser on the machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "HarvesterRunFixture.h"
#include "WebDriverServers.h"
#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/RunLoop.h"
#include "browser/webdriver/WebDriverSession.h"

namespace browser::webdriver {
namespace {

using namespace std::chrono_literals;
using cdp::Json;
using harvester_e2e::ChromeDriver;
using harvester_e2e::Eventually;
using harvester_e2e::kChromeDriver;
using harvester_e2e::ProcessesMentioning;

// ChromeDriver's list of its sessions, as its /sessions answers it.
Json DriverSessions(const std::string& url) {
  const Json listed = harvester_e2e::AskServer(url, "/sessions");
  return listed.is_object() ? listed.value("value", Json()) : Json();
}

TEST(WebDriverChromeDriver, ALentBrowserTakesOurControlAndGoesWithItsSession) {
  ASSERT_TRUE(std::filesystem::exists(kChromeDriver))
      << "install chromium-driver (scripts/install-deps.sh)";
  ChromeDriver driver;
  ASSERT_FALSE(driver.url().empty()) << "ChromeDriver did not start: " << driver.said();
  const auto server = ParseServerUrl(driver.url());
  ASSERT_TRUE(server.server) << server.error;

  // Ours alone: a session left in the process's registry would outlive the test.
  OpenSessions registry;
  SessionOptions options;
  options.registry = &registry;
  auto created = WebDriverSession::Create(driver.url(), 120s, options);
  ASSERT_TRUE(created.session) << created.error;
  WebDriverSession& session = *created.session;
  const pid_t browserPid = session.capabilities().value("goog:processID", 0);
  const std::string profile =
      session.capabilities().value("chrome", Json::object()).value("userDataDir", "");
  ASSERT_GT(browserPid, 0) << session.capabilities().dump();
  ASSERT_FALSE(profile.empty()) << session.capabilities().dump();
  EXPECT_TRUE(session.devToolsUrl().starts_with("http://")) << session.devToolsShown();
  EXPECT_FALSE(ProcessesMentioning(profile).empty());

  {
    auto connected = cdp::CdpBrowser::Connect(session.devToolsUrl(), {});
    ASSERT_TRUE(connected.browser) << connected.error;
    cdp::CdpBrowser& browser = *connected.browser;
    bool loaded = false;
    browser.OnDocumentComplete = [&](const std::string&, const std::string& url) {
      loaded = loaded || url.starts_with("data:");
    };
    ASSERT_TRUE(browser.Navigate("data:text/html,<title>lent</title>"));
    ASSERT_TRUE(cdp::RunUntil(
        browser, [&] { return loaded; }, 60s));
    const auto title = browser.page().Evaluate("document.title", true);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->value("value", Json()), "lent");
  }

  EXPECT_EQ(session.End(), "");
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(DriverSessions(driver.url()), Json::array());
  EXPECT_TRUE(Eventually(
      [&] {
        return ::kill(browserPid, 0) != 0 && errno == ESRCH && ProcessesMentioning(profile).empty();
      },
      60s))
      << "the session's browser is still running";
  EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(profile); }, 60s))
      << "the session's profile " << profile << " is still there";
}

// Whether no browser runs under the driver `driver`.
bool NoBrowserUnder(pid_t driver) {
  for (const pid_t child : harvester_e2e::ChildrenOf(driver)) {
    if (fakes::ReadFile("/proc/" + std::to_string(child) + "/comm").find("chrom") !=
        std::string::npos) {
      return false;
    }
  }
  return true;
}

class WebDriverRun : public harvester_e2e::HarvesterRunTest {};

// `harvester run --webdriver`: each worker asks the server for a browser,
// works in it, and deletes its session at the end.
TEST_F(WebDriverRun, WorkersBorrowTheirBrowsersAndGiveThemBack) {
  ASSERT_TRUE(std::filesystem::exists(kChromeDriver))
      << "install chromium-driver (scripts/install-deps.sh)";
  ChromeDriver driver;
  ASSERT_FALSE(driver.url().empty()) << "ChromeDriver did not start: " << driver.said();
  const std::string haeundae = "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80";  // 해운대
  const std::string movie = "\xEC\x98\x81\xED\x99\x94";                 // 영화
  const auto r = Run(Argv(
      site->rootUrl(), harvester_e2e::kKeyword,
      {"--keyword", haeundae, "--keyword", movie, "--jobs", "2", "--webdriver", driver.url()}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err << driver.said();
  EXPECT_EQ(
      fakes::ReadFile(runDir / "Result.txt"),
      ExpectedResult(harvester_e2e::kKeyword) + ExpectedResult(haeundae) + ExpectedResult(movie))
      << r.err;
  EXPECT_NE(r.err.find("worker w2 (" + driver.url()), std::string::npos) << r.err;
  EXPECT_EQ(DriverSessions(driver.url()), Json::array()) << "a session outlived the run";
  EXPECT_TRUE(Eventually([&] { return NoBrowserUnder(driver.pid()); }, 60s))
      << "a lent browser is still running";
  ExpectNothingLeftBehind(r);
}

// The Grid of the README, a Selenium Grid 4 standalone server with Debian's
// ChromeDriver behind it: each worker's browser is a session of the Grid,
// driven over the DevTools relay that the Grid hands out (se:cdp), and the
// files are byte for byte those of a run on the local browser.
TEST_F(WebDriverRun, AGridLendsEachWorkerABrowserAndGetsEveryOneBack) {
  ASSERT_TRUE(std::filesystem::exists(harvester_e2e::kJava))
      << "install openjdk-17-jre-headless (scripts/install-deps.sh)";
  ASSERT_TRUE(std::filesystem::exists(harvester_e2e::SeleniumJar()))
      << "no Selenium Grid at " << harvester_e2e::SeleniumJar()
      << ": scripts/install-deps.sh puts it there (HARVESTER_SELENIUM_JAR names another)";
  const std::vector<std::string> four = {
      harvester_e2e::kKeyword,
      "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80",  // 해운대
      "\xEC\x98\x81\xED\x99\x94",              // 영화
      "\xEB\x93\x9C\xEB\x9D\xBC\xEB\xA7\x88",  // 드라마
  };
  const auto batch = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> more;
    for (std::size_t i = 1; i < four.size(); ++i) more.insert(more.end(), {"--keyword", four[i]});
    more.insert(more.end(), {"--export", "rows.csv"});
    more.insert(more.end(), extra.begin(), extra.end());
    return Argv(site->rootUrl(), four.front(), more);
  };
  fakes::ScopedWorkDir local;
  const auto one = RunIn(local.path(), batch({}));
  ASSERT_EQ(one.exitCode, 0) << one.err;

  harvester_e2e::SeleniumGrid grid;
  ASSERT_FALSE(grid.url().empty()) << "the Selenium Grid did not start: " << grid.said();
  const auto r = Run(batch({"--jobs", "2", "--webdriver", grid.url()}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err << grid.said();
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), fakes::ReadFile(local.path() / "Result.txt"))
      << r.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "rows.csv"), fakes::ReadFile(local.path() / "rows.csv"));
  EXPECT_NE(r.err.find("worker w2 (" + grid.url()), std::string::npos) << r.err;
  // The Grid answers a session's DELETE once its node has ended it, and
  // takes it out of the status it reports when the node's event of that end
  // comes round, a moment later. A session the run left is there for good
  // (until the Grid's session time-out, 300 s).
  EXPECT_TRUE(Eventually([&] { return grid.Sessions() == 0; }, 30s))
      << "a session outlived the run: " << grid.Sessions() << "\n"
      << r.err << grid.said();
  ExpectNothingLeftBehind(r);
}

// Killed outright, the run deletes nothing itself: its keeper, a process of
// its own that the kill does not reach, deletes the sessions it left, and the
// lent browsers end with them instead of running on under the driver.
TEST_F(WebDriverRun, ARunKilledOutrightLeavesNoSessionNorBrowser) {
  ASSERT_TRUE(std::filesystem::exists(kChromeDriver))
      << "install chromium-driver (scripts/install-deps.sh)";
  ChromeDriver driver;
  ASSERT_FALSE(driver.url().empty()) << "ChromeDriver did not start: " << driver.said();
  // Every result page after the first is held back: the run is in the middle
  // of its keywords when it is killed.
  const auto held = StartSite({.slowFromPage = 2}, 60000);
  const std::string haeundae = "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80";  // 해운대
  auto run = Start(Argv(held->rootUrl(), harvester_e2e::kKeyword,
                        {"--keyword", haeundae, "--jobs", "2", "--webdriver", driver.url()}));
  ASSERT_TRUE(harvester_e2e::WaitFor([&] {
    return DriverSessions(driver.url()).size() == 2 && held->resultPagesRequested() >= 2;
  })) << run->ErrorSoFar()
      << driver.said();

  ASSERT_TRUE(run->Signal(SIGKILL));
  const auto killed = run->Wait(30s);
  EXPECT_EQ(killed.exitCode, -1) << killed.err;
  EXPECT_TRUE(Eventually([&] { return DriverSessions(driver.url()) == Json::array(); }, 60s))
      << "sessions outlived the run: " << DriverSessions(driver.url()).dump();
  EXPECT_TRUE(Eventually([&] { return NoBrowserUnder(driver.pid()); }, 60s))
      << "a lent browser outlived the run";
}

}  // namespace
}  // namespace browser::webdriver
