// `harvester` ended by a signal, or by a reader that goes away: a signal at
// a few points of a run ends it in order (the summary, rows whole, the
// browser ended, its profile removed, exit 128 + the signal); a second one
// ends it at once; a closed output ends nothing; a run killed outright
// leaves a profile that the next start removes; the window closes in order.
// While the run goes on, its browser holds no secret in its environment.
#include <algorithm>
#include <regex>
#include <sstream>

#include "HarvesterRunFixture.h"

namespace {

using namespace harvester_e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SignalsTest : public HarvesterRunTest {
 protected:
  void ExpectNoSecretIn(const std::vector<pid_t>& browsers) const {
    for (pid_t pid : browsers) {
      const std::string environment = fakes::ReadFile("/proc/" + std::to_string(pid) + "/environ");
      EXPECT_FALSE(environment.empty()) << "the environment of " << pid << " could not be read";
      EXPECT_EQ(environment.find("HARVESTER_PASSWORD="), std::string::npos) << pid;
      EXPECT_EQ(environment.find(options.password), std::string::npos) << pid;
    }
  }

  // The summary line; its counts must be those of Result.txt.
  static void ExpectSummary(const std::string& err, std::size_t rows) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        err, m,
        std::regex("harvested \\d+ pages, (\\d+) rows, \\d+ snapshots, 0 rows not written, in "
                   "[0-9.]+ s; the run rested at step 60 \\(stopped\\)\n")))
        << err;
    EXPECT_EQ(std::stoul(m[1].str()), rows) << err;
  }

  // Ended: no such process, or one that only waits to be reaped (a browser
  // whose parent was killed is reaped by init, whenever it gets to it).
  static void ExpectGone(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
      const std::string stat = fakes::ReadFile("/proc/" + std::to_string(pid) + "/stat");
      EXPECT_TRUE(Ended(stat)) << pid << " still runs: " << stat;
    }
  }
  static bool Ended(const std::string& stat) {
    const std::size_t name = stat.rfind(')');
    return stat.empty() || (name != std::string::npos && stat.substr(name, 4) == ") Z ");
  }
};

struct SignalCase {
  const char* name;
  int signal;
  // Sent while the harvest writes the rows of a 10,000-row page, else while
  // the site holds page 2 back.
  bool whileRowsAreWritten;
  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class SignalStopTest : public SignalsTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalStopTest, EndsInOrderWithTheSummaryAndNothingLeft) {
  const SignalCase& c = GetParam();
  const auto served =
      c.whileRowsAreWritten ? StartSite({.badPages = true}) : StartSite({.slowFromPage = 2}, 60000);
  const std::string keyword = c.whileRowsAreWritten ? "bad:10000-rows" : kKeyword;
  const auto run = Start(Argv(served->rootUrl(), keyword, {"--verbose"}));
  ASSERT_TRUE(WaitFor([&] {
    return c.whileRowsAreWritten ? run->ErrorSoFar().find("Table Count:[") != std::string::npos
                                 : served->resultPagesRequested() >= 2;
  })) << run->ErrorSoFar();
  const std::vector<pid_t> browsers = BrowsersOf(run->pid());
  ASSERT_FALSE(browsers.empty());
  ExpectNoSecretIn(browsers);

  ASSERT_TRUE(run->Signal(c.signal));
  // The site would hold page 2 for a minute: the run does not wait for it.
  const auto r = run->Wait(30s);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 128 + c.signal) << r.err;
  const std::vector<std::string> lines = WholeLines();
  if (c.whileRowsAreWritten) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      ASSERT_EQ(lines[i], n + ",ROW " + n + ",1 KB,\r\n");
    }
  } else {
    EXPECT_EQ(IntactRows(kKeyword), 10);
  }
  ExpectSummary(r.err, lines.size());
  ExpectNothingLeftBehind(r);
  ExpectNothingLeftOf(browsers);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalStopTest,
                         ::testing::Values(SignalCase{"SigintDuringAPageLoad", SIGINT, false},
                                           SignalCase{"SighupDuringAPageLoad", SIGHUP, false},
                                           SignalCase{"SigtermWhileRowsAreWritten", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The orderly stop waits for the browser, which here does not answer (it is
// stopped): the second signal does not wait.
TEST_F(SignalsTest, SecondSignalEndsAtOnceWithoutTheBrowsersAnswer) {
  const auto served = StartSite({.slowFromPage = 2}, 60000);
  const auto run = Start(Argv(served->rootUrl(), kKeyword, {}));
  ASSERT_TRUE(WaitFor([&] { return served->resultPagesRequested() >= 2; })) << run->ErrorSoFar();
  ContinueAfterwards continued{BrowsersOf(run->pid())};
  ASSERT_FALSE(continued.pids.empty());
  for (pid_t pid : continued.pids) ::kill(pid, SIGSTOP);

  ASSERT_TRUE(run->Signal(SIGTERM));
  ASSERT_TRUE(WaitFor([&] {
    return run->ErrorSoFar().find("harvester: SIGTERM: stopping in order") != std::string::npos;
  })) << run->ErrorSoFar();
  ASSERT_TRUE(run->Signal(SIGTERM));
  const auto r = run->Wait(30s);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err;
  EXPECT_NE(r.err.find("harvester: SIGTERM again: stopped at once"), std::string::npos) << r.err;
  EXPECT_EQ(IntactRows(kKeyword), 10);
  ExpectNothingLeftBehind(r);
  ExpectNothingLeftOf(continued.pids);
}

TEST_F(SignalsTest, OutputClosedByItsReaderEndsNothing) {
  const auto run = Start(Argv(site->rootUrl(), kKeyword, {"--max-pages", "2"}), true);
  const auto r = run->Wait(90s);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << "a write to a closed output ended the run";
  EXPECT_EQ(IntactRows(kKeyword), 30);
  ExpectNothingLeftBehind(r);
}

TEST_F(SignalsTest, ProfileOfARunKilledOutrightGoesAtTheNextStart) {
  const auto served = StartSite({.slowFromPage = 2}, 60000);
  const auto run = Start(Argv(served->rootUrl(), kKeyword, {}));
  ASSERT_TRUE(WaitFor([&] { return served->resultPagesRequested() >= 2; })) << run->ErrorSoFar();
  const std::vector<pid_t> browsers = BrowsersOf(run->pid());
  ASSERT_FALSE(browsers.empty());
  ASSERT_TRUE(run->Signal(SIGKILL));
  run->Wait(30s);
  // Its browser dies with it; its profile stays behind.
  ASSERT_TRUE(KilledRunIsGone());
  ExpectGone(browsers);
  ASSERT_EQ(ProfilesIn(tmp()).size(), 1u);

  // A new run, not going on with the killed one.
  const auto r = Run(Argv(site->rootUrl(), kKeyword, {"--max-pages", "1", "--discard-unfinished"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(WholeLines().size(), 20u);  // 10 of the killed run, 10 of this one
  ExpectNothingLeftBehind(r);
}

TEST_F(SignalsTest, WindowClosesInOrderOnSigterm) {
  extraEnv = {{"QT_QPA_PLATFORM", "offscreen"},
              {"HARVESTER_SITE", site->rootUrl()},
              {"HARVESTER_USER", options.userId}};
  const auto window = Start({(fakes::BinaryDir() / "harvester").string()});
  // The window starts its browser once it is shown.
  std::vector<pid_t> browsers;
  ASSERT_TRUE(WaitFor([&] {
    browsers = BrowsersOf(window->pid());
    return !browsers.empty() && ProfilesIn(tmp()).size() == 1;
  })) << window->ErrorSoFar();
  ExpectNoSecretIn(browsers);

  ASSERT_TRUE(window->Signal(SIGTERM));
  const auto r = window->Wait(30s);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err;
  ExpectNothingLeftBehind(r);
  ExpectNothingLeftOf(browsers);
}

}  // namespace
