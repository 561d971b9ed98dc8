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
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "HarvesterRunFixture.h"
#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/HttpExchange.h"
#include "browser/cdp/RunLoop.h"
#include "browser/webdriver/WebDriverSession.h"
#include "fakes/Subprocess.h"
#include "fakes/TempDir.h"

namespace browser::webdriver {
namespace {

using namespace std::chrono_literals;
using cdp::Json;

constexpr const char* kChromeDriver = "/usr/bin/chromedriver";

// Polls `holds` until it does or `limit` has passed: what is watched here
// (a driver's start, a browser's end) comes in its own time on a loaded
// machine.
bool Eventually(const std::function<bool()>& holds, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Every process of the machine, each as its /proc folder.
std::vector<std::filesystem::path> Processes() {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") == std::string::npos) found.push_back(entry.path());
  }
  return found;
}

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& process : Processes()) {
    std::istringstream stat(fakes::ReadFile(process / "stat"));
    pid_t pid = 0;
    pid_t ppid = 0;
    std::string name;
    char state = 0;
    // "pid (name) state ppid …"; a name with spaces is not ChromeDriver's child.
    if (stat >> pid >> name >> state >> ppid && ppid == parent) found.push_back(pid);
  }
  return found;
}

// The processes whose command line names `profile`: a browser and its helpers.
std::vector<pid_t> ProcessesOf(const std::string& profile) {
  std::vector<pid_t> found;
  for (const auto& process : Processes()) {
    if (fakes::ReadFile(process / "cmdline").find(profile) != std::string::npos) {
      found.push_back(std::stoi(process.filename().string()));
    }
  }
  return found;
}

// A ChromeDriver on a port of its own choosing, which it tells on its
// standard output; killed with the object. A ChromeDriver that is killed, or
// even asked to stop (SIGTERM), leaves its browsers running: whatever browser
// a failed test left with it is killed first. Its temporary folder is ours:
// the profiles go there, and the folder that Chromium 156 leaves in it for
// every browser, even one that ended in order (org.chromium.Chromium.*,
// holding its SingletonSocket), goes with the object.
class ChromeDriver {
 public:
  ChromeDriver()
      : process_({kChromeDriver, "--port=0"}, temp_.path(), {{"TMPDIR", temp_.path().string()}}) {
    if (process_.pid() < 0) return;
    const std::regex started("started successfully on port ([0-9]+)");
    Eventually(
        [&] {
          std::smatch port;
          const std::string out = process_.OutputSoFar();
          if (std::regex_search(out, port, started)) url_ = "http://127.0.0.1:" + port[1].str();
          return !url_.empty() || process_.Ended();
        },
        60s);
  }
  ~ChromeDriver() {
    if (process_.pid() > 0) {
      for (const pid_t browser : ChildrenOf(process_.pid())) ::kill(browser, SIGKILL);
    }
  }
  ChromeDriver(const ChromeDriver&) = delete;
  ChromeDriver& operator=(const ChromeDriver&) = delete;

  // Empty when it did not start.
  [[nodiscard]] const std::string& url() const { return url_; }
  [[nodiscard]] pid_t pid() const { return process_.pid(); }
  [[nodiscard]] std::string said() const { return process_.OutputSoFar() + process_.ErrorSoFar(); }

 private:
  fakes::ScopedWorkDir temp_;
  fakes::RunningProcess process_;
  std::string url_;
};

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
  EXPECT_FALSE(ProcessesOf(profile).empty());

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
  cdp::HttpRequest sessions;
  sessions.target = "/sessions";  // ChromeDriver's list of its sessions
  sessions.asking = "asking for /sessions";
  const auto listed = cdp::Exchange(server.server->endpoint, sessions, 30s);
  ASSERT_EQ(listed.status, 200) << listed.failure;
  EXPECT_EQ(Json::parse(listed.body, nullptr, false).value("value", Json()), Json::array())
      << listed.body;
  EXPECT_TRUE(Eventually(
      [&] { return ::kill(browserPid, 0) != 0 && errno == ESRCH && ProcessesOf(profile).empty(); },
      60s))
      << "the session's browser is still running";
  EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(profile); }, 60s))
      << "the session's profile " << profile << " is still there";
}

// ChromeDriver's list of its sessions, as its /sessions answers it.
Json DriverSessions(const std::string& url) {
  const auto server = ParseServerUrl(url);
  if (!server.server) return Json();
  cdp::HttpRequest sessions;
  sessions.target = "/sessions";
  sessions.asking = "asking for /sessions";
  const auto listed = cdp::Exchange(server.server->endpoint, sessions, 30s);
  return listed.status == 200 ? Json::parse(listed.body, nullptr, false).value("value", Json())
                              : Json();
}

// Whether no browser runs under the driver `driver`.
bool NoBrowserUnder(pid_t driver) {
  for (const pid_t child : ChildrenOf(driver)) {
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
