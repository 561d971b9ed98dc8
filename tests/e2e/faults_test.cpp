// `harvester run` when something goes wrong: the real binary, a real headless
// Chromium and the demo site on loopback. Whatever fails, the run ends with
// its own exit code and one message that names the cause, never the password;
// the rows written before the fault stay whole; no browser and no browser
// profile outlive it.
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "HarvesterRunFixture.h"
#include "unit/scripted_http_server.h"

namespace {

using namespace harvester_e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What a run should end with. In `messages`, "{site}" stands for the site
// address and "{rows}" for the number of rows the keyword finds.
struct FaultCase {
  const char* name;
  const char* keyword;  // nullptr: 꽃남
  std::vector<std::string> extra;
  bool siteDown;
  bool resultIsFolder;
  int exitCode;
  std::vector<std::string> messages;
  int rows;  // the whole lines "Result.txt" must hold; -1: any first lines
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

using FaultsTest = HarvesterRunTest;

class FaultCaseTest : public HarvesterRunTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultCaseTest, EndsWithItsCodeAndOneClearMessage) {
  const FaultCase& c = GetParam();
  const std::string keyword = c.keyword ? c.keyword : kKeyword;
  const std::string siteUrl =
      c.siteDown ? "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/" : site->rootUrl();
  if (c.resultIsFolder) fs::create_directories(work.path() / "Result.txt");

  const auto r = Run(Argv(siteUrl, keyword, c.extra));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  for (const auto& message : c.messages) {
    const std::string wanted = Fill(Fill(message, "{site}", siteUrl), "{rows}",
                                    std::to_string(ExpectedLines(keyword).size()));
    EXPECT_NE(r.err.find(wanted), std::string::npos) << "missing \"" << wanted << "\" in\n"
                                                     << r.err;
  }
  if (c.exitCode != 0) {
    EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 1) << r.err;
  }
  if (c.rows >= 0) {
    EXPECT_EQ(IntactRows(keyword), c.rows);
  } else {
    IntactRows(keyword);
  }
  ExpectNothingLeftBehind(r);
  for (const auto& e : fs::directory_iterator(work.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "shots" || name == "tmp" || name == "Result.txt" ||
                name == "Result.txt.journal")
        << "created: " << name;
  }
  // The snapshot folder is the only place a picture may land.
  for (const auto& e : fs::recursive_directory_iterator(work.path())) {
    if (e.path().extension() == ".jpg") {
      EXPECT_EQ(e.path().string().rfind((work.path() / "shots").string() + "/", 0), 0u) << e.path();
    }
    if (c.keyword) {
      EXPECT_NE(e.path().extension(), ".jpg") << "a snapshot was written for a keyword that is "
                                              << "no folder name: " << e.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultCaseTest,
    ::testing::Values(
        FaultCase{"SiteUnreachable", nullptr, {}, true, false, 4, {"{site}", "--site"}, 0},
        FaultCase{"BrowserMissing",
                  nullptr,
                  {"--browser", "/nonexistent/chromium"},
                  false,
                  false,
                  3,
                  {"--browser", "/nonexistent/chromium", "chromium-headless-shell"},
                  0},
        FaultCase{"ResultFileUnwritable",
                  nullptr,
                  {},
                  false,
                  true,
                  6,
                  {"{rows} rows could not be written", "rested at step 50"},
                  -1},
        FaultCase{"MaxPagesOne",
                  nullptr,
                  {"--max-pages", "1"},
                  false,
                  false,
                  0,
                  {"harvested 1 pages, 10 rows", "rested at step 60"},
                  10},
        // "." finds rows ("OST Vol.1") but names no folder of its own.
        FaultCase{
            "DotKeywordCannotBeSnapshotted", ".", {}, false, false, 1, {"Cannot create file"}, 10}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A run that cannot start writes its summary all the same, and tells its
// hook: a summary left by the run before must never stand for it, and
// whoever waits on the hook hears of every run.
struct NotStartedCase {
  const char* name;
  std::vector<std::string> extra;  // "{port}": a loopback port nothing listens on
  int exitCode;
  std::string said;  // in the summary's message, as on standard error
  bool noPassword = false;
  // Files in the run's folder before it starts, by name, with their content.
  std::vector<std::pair<std::string, std::string>> files = {};
  // False for a hook of its own in `extra` that cannot be used.
  bool hookTold = true;
  friend void PrintTo(const NotStartedCase& c, std::ostream* os) { *os << c.name; }
};

class NotStartedTest : public HarvesterRunTest,
                       public ::testing::WithParamInterface<NotStartedCase> {};

TEST_P(NotStartedTest, TheSummaryAndTheHookSayWhyInsteadOfTheRunBefore) {
  const NotStartedCase& c = GetParam();
  std::ofstream(runDir / "s.json") << R"({"exit_code": 0, "keywords": []})";
  for (const auto& [name, content] : c.files) {
    fs::create_directories((runDir / name).parent_path());
    std::ofstream(runDir / name) << content;
  }
  test_http::ScriptedHttpServer hook({test_http::Reply{}});
  std::vector<std::string> extra = {"--summary", "s.json"};
  if (c.hookTold) extra.insert(extra.end(), {"--notify", hook.url() + "/told?key=HOOK-TOKEN"});
  for (const std::string& e : c.extra)
    extra.push_back(Fill(e, "{port}", std::to_string(UnusedPort())));
  if (c.noPassword) passwordGiven.clear();
  const auto r = Run(Argv(site->rootUrl(), kKeyword, extra));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  const std::string written = fakes::ReadFile(runDir / "s.json");
  const auto summary = nlohmann::json::parse(written, nullptr, false);
  ASSERT_TRUE(summary.is_object()) << written;
  EXPECT_EQ(summary["exit_code"], c.exitCode);
  ASSERT_TRUE(summary["message"].is_string()) << summary.dump(2);
  const std::string message = summary["message"];
  EXPECT_NE(message.find(c.said), std::string::npos) << message;
  EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  ASSERT_EQ(summary["keywords"].size(), 1u);
  EXPECT_EQ(summary["keywords"][0]["keyword"], kKeyword);
  EXPECT_EQ(summary["keywords"][0]["outcome"], "not searched");
  const auto told = hook.asked();
  if (c.hookTold) {
    ASSERT_EQ(told.size(), 1u) << r.err;
    EXPECT_EQ(told[0].target, "/told?key=HOOK-TOKEN");
    EXPECT_EQ(nlohmann::json::parse(told[0].body, nullptr, false), summary);
    EXPECT_NE(r.err.find("harvester: the summary was sent to the web hook " + hook.url() +
                         "/told?<redacted> (HTTP 200)"),
              std::string::npos)
        << r.err;
  } else {
    EXPECT_TRUE(told.empty());
  }
  for (const char* secret : {"HOOK-TOKEN", "HOOK-PASSWORD"}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_EQ(written.find(secret), std::string::npos) << written;
  }
  ExpectNothingLeftBehind(r);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NotStartedTest,
    ::testing::Values(
        NotStartedCase{
            "BrowserMissing", {"--browser", "/nonexistent/chromium"}, 3, "/nonexistent/chromium"},
        NotStartedCase{"WorkersWithoutABrowser",
                       {"--jobs", "2", "--browser", "/nonexistent/chromium"},
                       3,
                       "/nonexistent/chromium"},
        NotStartedCase{"EndpointUnreachable",
                       {"--browser-endpoint", "http://127.0.0.1:{port}"},
                       3,
                       "cannot reach the browser endpoint http://127.0.0.1:"},
        NotStartedCase{"SnapshotFolderMissing",
                       {"--snapshot-dir", "missing"},
                       2,
                       "the snapshot folder missing does not exist"},
        NotStartedCase{"NoPassword", {}, 2, "no password", true},
        NotStartedCase{"AnArchiveThatIsNot",
                       {"--archive", "notes.db"},
                       2,
                       "the archive notes.db is not a harvester archive",
                       false,
                       {{"notes.db", "keyword,page\r\n"}}},
        NotStartedCase{"NewRowsWithoutAnArchive",
                       {"--export-new", "new.csv"},
                       2,
                       "--export-new needs --archive FILE"},
        NotStartedCase{"GoneRowsWithoutAnArchive",
                       {"--export-gone", "gone.csv"},
                       2,
                       "--export-gone needs --archive FILE"},
        NotStartedCase{"HookOverTls",
                       {"--notify", "https://ops:HOOK-PASSWORD@127.0.0.1:{port}/h?key=HOOK-TOKEN"},
                       2,
                       "needs TLS, which is not supported: reach it as http:// through a relay or "
                       "tunnel; so it is not told that the run did not start",
                       false,
                       {},
                       false},
        NotStartedCase{"BrowsersOfAWebDriverServer",
                       {"--jobs", "2", "--browsers", "2", "--webdriver", "http://127.0.0.1:{port}"},
                       2,
                       "--browsers spreads the workers over browsers of our own"},
        NotStartedCase{"TwoOptionsOneFile",
                       {"--archive", "Result.txt"},
                       2,
                       "--archive Result.txt is the same file as the run's own Result.txt"},
        NotStartedCase{"ARunThatDidNotFinish",
                       {},
                       2,
                       "the folder Result.txt.stage holds keywords staged by a run that did not "
                       "finish",
                       false,
                       {{"Result.txt.stage/0/Result.txt", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The browser is killed while the run harvests: the run ends at once with one
// message about the browser, the rows written so far stay whole, the dead
// browser is reaped and its profile removed.
TEST_F(FaultsTest, BrowserKilledMidRunEndsTheRunCleanly) {
  const std::string harvester = (fakes::BinaryDir() / "harvester").string();
  auto running = std::async(std::launch::async, [&] {
    return Run(Argv(site->rootUrl(), kKeyword, {"--delay-ms", "300"}));
  });

  // Polled, with a bound: the run is a separate process and says nothing
  // while it works.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  pid_t harvesterPid = -1;
  std::vector<pid_t> browsers;
  while (std::chrono::steady_clock::now() < deadline &&
         running.wait_for(50ms) == std::future_status::timeout) {
    if (harvesterPid < 0) {
      for (pid_t child : ChildrenOf(::getpid())) {
        if (CommandName(child) == "harvester") harvesterPid = child;
      }
      continue;
    }
    if (fakes::ReadFile(work.path() / "Result.txt").find("\r\n") == std::string::npos) continue;
    browsers = BrowsersOf(harvesterPid);
    break;
  }
  ASSERT_GT(harvesterPid, 0) << "the harvester did not start";
  ASSERT_FALSE(browsers.empty()) << "no browser child seen before the run ended";
  // What the checks for leftovers look for must exist while the run works.
  const auto profiles = ProfilesIn(tmp());
  ASSERT_EQ(profiles.size(), 1u) << "the browser profile is not in TMPDIR";
  EXPECT_FALSE(ProcessesMentioning((tmp() / kProfilePrefix).string()).empty());
  for (pid_t pid : browsers) ::kill(pid, SIGKILL);

  ASSERT_EQ(running.wait_for(30s), std::future_status::ready) << "the run outlived its browser";
  const auto r = running.get();
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("browser"), std::string::npos) << r.err;
  EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 1) << r.err;

  const int rows = IntactRows(kKeyword);
  EXPECT_GE(rows, 1);
  EXPECT_LT(rows, static_cast<int>(ExpectedLines(kKeyword).size())) << "the kill came too late";
  const std::string content = fakes::ReadFile(work.path() / "Result.txt");
  EXPECT_TRUE(content.size() >= 3 && content.compare(content.size() - 3, 3, ",\r\n") == 0);
  ExpectNothingLeftBehind(r);
  for (pid_t pid : browsers) {
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "browser " << pid << " remains";
  }
}

}  // namespace
