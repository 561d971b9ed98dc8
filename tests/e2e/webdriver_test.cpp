// A browser lent by a real WebDriver server: Debian's ChromeDriver (package
// chromium-driver) on loopback, driving Debian's Chromium. The session's
// DevTools address must carry our own browser control, and the session's end
// must leave neither a session in the driver nor a process or profile of its
// browser on the machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "HarvesterRunFixture.h"
#include "RemoteBrowser.h"
#include "WebDriverServers.h"
#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/RunLoop.h"
#include "browser/webdriver/WebDriverSession.h"
#include "fakes/FakeWebDriver.h"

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
  // Four workers on its two slots: the Grid queues two requests until a
  // slot is free, which none is before the run ends. The run goes on with
  // the two it has and gives the others up at its end, leaving nothing
  // queued behind.
  const auto r = Run(batch({"--jobs", "4", "--webdriver", grid.url()}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err << grid.said();
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), fakes::ReadFile(local.path() / "Result.txt"))
      << r.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "rows.csv"), fakes::ReadFile(local.path() / "rows.csv"));
  EXPECT_NE(r.err.find("worker w2 (" + grid.url()), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("worker w3 ("), std::string::npos) << r.err;
  EXPECT_EQ(harvester_e2e::Occurrences(
                r.err, "harvester: 2 browsers asked of the server had not come when the run ended"),
            1u)
      << r.err;
  EXPECT_EQ(r.err.find("got no browser"), std::string::npos) << r.err;
  EXPECT_TRUE(Eventually(
      [&] {
        const Json queue = harvester_e2e::AskServer(grid.url(), "/se/grid/newsessionqueue/queue");
        return queue.is_object() && queue.value("value", Json()) == Json::array();
      },
      30s))
      << "a request the run gave up is still queued";
  // The Grid answers a session's DELETE once its node has ended it, and
  // takes it out of the status it reports when the node's event of that end
  // comes round, a moment later. A session the run left is there for good
  // (until the Grid's session time-out, 300 s).
  EXPECT_TRUE(Eventually([&] { return grid.Sessions() == 0; }, 30s))
      << "a session outlived the run: " << grid.Sessions() << "\n"
      << r.err << grid.said();
  ExpectNothingLeftBehind(r);
}

// A WebDriver server that grants the first session at once and queues the
// second (a fake one, lending browsers the test started): the run begins
// with one worker, and the second joins it when the server grants its
// session. The first worker's browser is lost while the second is still
// queued: with no worker left, the run waits for the one coming instead of
// ending, and that one finishes the first keyword where it stopped.
TEST_F(WebDriverRun, AQueuedSessionJoinsTheRunWhenTheServerGrantsIt) {
  const auto slow = StartSite({}, 150);
  harvester_e2e::RemoteBrowser first;
  harvester_e2e::RemoteBrowser second;
  ASSERT_TRUE(first.error().empty() && second.error().empty()) << first.error() << second.error();
  fakes::FakeWebDriver server({fakes::FakeWebDriver::Lend(first.port())});
  const std::string haeundae = "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80";  // 해운대
  const auto run = Start(Argv(
      slow->rootUrl(), harvester_e2e::kKeyword,
      {"--keyword", haeundae, "--jobs", "2", "--webdriver", server.url(), "--summary", "s.json"}));
  const std::filesystem::path stagedRows = runDir / "Result.txt.stage" / "0" / "Result.txt";
  ASSERT_TRUE(harvester_e2e::WaitFor([&] {
    return fakes::ReadFile(stagedRows).find("\r\n") != std::string::npos || run->Ended();
  }));
  ASSERT_FALSE(run->Ended()) << run->ErrorSoFar();
  EXPECT_TRUE(server.Holding(1)) << "the run did not ask for its second browser side by side";

  first.Kill();
  ASSERT_TRUE(harvester_e2e::WaitFor([&] {
    return run->ErrorSoFar().find("was lost after") != std::string::npos || run->Ended();
  }));
  ASSERT_FALSE(run->Ended()) << "the run ended with a browser still coming:\n" << run->ErrorSoFar();
  server.Give(1, fakes::FakeWebDriver::Lend(second.port()));

  const auto r = run->Wait(120s);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"),
            ExpectedResult(harvester_e2e::kKeyword) + ExpectedResult(haeundae))
      << r.err;
  EXPECT_EQ(harvester_e2e::Occurrences(
                r.err,
                "harvester: 1 of 2 workers have a browser; the others join as the server "
                "lends theirs\n"),
            1u)
      << r.err;
  EXPECT_EQ(harvester_e2e::Occurrences(r.err, "[w2 " + harvester_e2e::kKeyword +
                                                  "] another worker goes on with the keyword "
                                                  "where it stopped"),
            1u)
      << r.err;
  const Json summary = Json::parse(fakes::ReadFile(runDir / "s.json"), nullptr, false);
  ASSERT_TRUE(summary.is_object()) << r.err;
  ASSERT_EQ(summary["workers"].size(), 2u) << summary.dump(2);
  EXPECT_EQ(summary["workers"][1]["keywords"], 2) << summary.dump(2);
  std::vector<std::string> deleted = server.deleted();
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"s-1", "s-2"}));
  ExpectNothingLeftBehind(r);
}

// The second session never comes: the server refuses it (a Grid does so
// once the request has waited out its --session-request-timeout), or has
// not answered when the keywords are done. Either is told once, the run
// does not wait for it, and the first worker does every keyword.
struct UngrantedCase {
  const char* name;
  bool refused;
  const char* said;  // {url}: the server's
  friend void PrintTo(const UngrantedCase& c, std::ostream* os) { *os << c.name; }
};

class WebDriverUngranted : public WebDriverRun,
                           public ::testing::WithParamInterface<UngrantedCase> {};

TEST_P(WebDriverUngranted, IsToldOnceAndTheOtherWorkersDoItsKeywords) {
  const UngrantedCase& c = GetParam();
  harvester_e2e::RemoteBrowser first;
  ASSERT_TRUE(first.error().empty()) << first.error();
  std::vector<fakes::FakeWebDriver::Answer> script = {fakes::FakeWebDriver::Lend(first.port())};
  if (c.refused) {
    script.push_back(fakes::FakeWebDriver::Refuse(
        "Could not start a new session. New session request timed out"));
  }
  fakes::FakeWebDriver server(script);
  const std::string haeundae = "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80";  // 해운대
  const auto r = Run(Argv(
      site->rootUrl(), harvester_e2e::kKeyword,
      {"--keyword", haeundae, "--jobs", "2", "--webdriver", server.url(), "--summary", "s.json"}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"),
            ExpectedResult(harvester_e2e::kKeyword) + ExpectedResult(haeundae))
      << r.err;
  EXPECT_EQ(harvester_e2e::Occurrences(r.err, harvester_e2e::Fill(c.said, "{url}", server.url())),
            1u)
      << r.err;
  EXPECT_EQ(harvester_e2e::Occurrences(r.err, "got no browser"), c.refused ? 1u : 0u) << r.err;
  const Json summary = Json::parse(fakes::ReadFile(runDir / "s.json"), nullptr, false);
  ASSERT_TRUE(summary.is_object()) << r.err;
  ASSERT_EQ(summary["workers"].size(), 1u) << summary.dump(2);
  EXPECT_EQ(summary["workers"][0]["keywords"], 2) << summary.dump(2);
  EXPECT_EQ(server.deleted(), std::vector<std::string>{"s-1"});
  EXPECT_TRUE(c.refused || Eventually([&] { return server.Gone(1); }, 30s))
      << "the request was left open";
  ExpectNothingLeftBehind(r);
}

INSTANTIATE_TEST_SUITE_P(
    WebDriver, WebDriverUngranted,
    ::testing::Values(
        UngrantedCase{"Refused", true,
                      "harvester: a worker got no browser: the WebDriver server {url} refused a "
                      "new session: session not created: Could not start a new session. New "
                      "session request timed out (HTTP 500)\n"},
        UngrantedCase{"NotAnsweredByTheEnd", false,
                      "harvester: 1 browser asked of the server had not come when the run "
                      "ended; not waited for\n"}),
    [](const auto& info) { return std::string(info.param.name); });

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
