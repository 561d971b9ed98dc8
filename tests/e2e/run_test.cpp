// `harvester run` end to end: the real binary, a real headless Chromium and
// the demo site on loopback.
#include <fstream>

#include "HarvesterRunFixture.h"
#include "browser/cdp/Launcher.h"

namespace {

using namespace harvester_e2e;

using RunTest = HarvesterRunTest;

TEST_F(RunTest, HarvestsEveryMatchingRowOnceInOrderAndRests) {
  auto r = Run(Argv(site->rootUrl(), kKeyword, {}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;

  ASSERT_GE(site->catalogue().Search(kKeyword).size(), 45u);
  EXPECT_EQ(fakes::ReadFile(work.path() / "Result.txt"), ExpectedResult(kKeyword));

  int shots = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(work.path() / "shots"))
    if (e.path().extension() == ".jpg") shots++;
  EXPECT_GE(shots, 1);
  EXPECT_TRUE(std::filesystem::is_directory(work.path() / "shots" / kKeyword));
  EXPECT_NE(r.err.find("rested at step 50"), std::string::npos) << r.err;
  ExpectNothingLeftBehind(r);
}

TEST_F(RunTest, WrongPasswordRestsAtTheLoginAndLeaksNothing) {
  const std::string wrong = "Wrong-PW-3a9d-UNIQUE";
  passwordGiven = wrong;
  auto r = Run(Argv(site->rootUrl(), kKeyword, {}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("login"), std::string::npos) << r.err;
  for (const std::string& secret : {wrong, options.password}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
    for (auto& e : std::filesystem::recursive_directory_iterator(work.path())) {
      EXPECT_EQ(e.path().string().find(secret), std::string::npos);
      if (e.is_regular_file()) {
        EXPECT_EQ(fakes::ReadFile(e.path()).find(secret), std::string::npos) << e.path();
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(work.path() / "Result.txt"));
  ExpectNothingLeftBehind(r);
}

// However a run ends, nothing of its browser outlives it: not the browser,
// not one of the helpers it started, not even one waiting to be reaped. The
// browser named to the run notes its process id, which names its group,
// then becomes the real browser, or a stand-in that starts a helper (as
// Chromium starts its zygotes) and fails. The stops by a signal are in
// signals_test.cpp.
struct BrowserEndCase {
  const char* name;
  const char* body;  // the browser's lines after it noted its id
  int exitCode;
  const char* inErr;
};

void PrintTo(const BrowserEndCase& c, std::ostream* os) {
  *os << c.name;
}

class BrowserEndTest : public HarvesterRunTest,
                       public ::testing::WithParamInterface<BrowserEndCase> {};

TEST_P(BrowserEndTest, NothingOfTheBrowserOutlivesTheRun) {
  const BrowserEndCase& c = GetParam();
  std::string error;
  const std::string real = browser::cdp::ResolveBrowserPath("", error);
  ASSERT_FALSE(real.empty()) << error;
  // Named as the headless shell is, so that it is started as the real one.
  const fs::path browser = work.path() / "chromium-headless-shell";
  const fs::path groups = work.path() / "browser-groups";
  std::ofstream(browser) << "#!/bin/sh\n"
                         << "echo $$ >>'" << groups.string() << "'\n"
                         << Fill(c.body, "REAL", real) << "\n";
  fs::permissions(browser, fs::perms::owner_all);

  const auto r =
      Run(Argv(site->rootUrl(), kKeyword, {"--max-pages", "2", "--browser", browser.string()}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
  std::vector<pid_t> leaders;
  std::ifstream noted(groups);
  for (pid_t pid; noted >> pid;) leaders.push_back(pid);
  ASSERT_FALSE(leaders.empty()) << "the browser was not started";
  ExpectNothingLeftOf(leaders);
  ExpectNothingLeftBehind(r);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, BrowserEndTest,
    ::testing::Values(
        BrowserEndCase{"NormalEnd", "exec 'REAL' \"$@\"", 0, "harvested 2 pages, 30 rows"},
        // Exit 3. The helper holds none of the browser's pipes: the browser's
        // end is seen at once, and only the group's end ends the helper.
        BrowserEndCase{"BrowserFailsToStart",
                       "sleep 300 </dev/null >/dev/null 2>&1 3>&- 4>&- 6>&- &\nexit 1", 3,
                       "the browser failed to start (it exited with status 1)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
