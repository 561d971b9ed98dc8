// Choosing, starting and stopping the browser binary, without a real
// browser: the binary's path, its command line, a stand-in script that
// reports what it was given, and the end of its process group, helpers
// included.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/Launcher.h"
#include "browser/cdp/ProcessGroup.h"

namespace browser::cdp {
namespace {

// Sets or clears an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct PathCase {
  const char* name;
  const char* requested;
  const char* env;
  const char* expectedPath;          // nullptr: refused
  std::vector<const char*> inError;  // words the refusal must contain
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

class CdpResolveBrowserPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(CdpResolveBrowserPath, PicksOrExplains) {
  const PathCase& c = GetParam();
  ScopedEnv env("HARVESTER_BROWSER", c.env);
  std::string error;
  const std::string path = ResolveBrowserPath(c.requested, error);
  if (c.expectedPath) {
    EXPECT_EQ(path, c.expectedPath);
    EXPECT_EQ(error, "");
  } else {
    EXPECT_EQ(path, "");
    for (const char* word : c.inError) EXPECT_NE(error.find(word), std::string::npos) << error;
  }
}

const PathCase kPathCases[] = {
    {"FlagWins", "/bin/true", "/bin/false", "/bin/true", {}},
    {"EnvironmentWithoutFlag", "", "/bin/false", "/bin/false", {}},
    {"MissingFlagBinary", "/nonexistent/chrome", nullptr, nullptr, {"--browser", "/nonexistent"}},
    {"DirectoryIsNoBinary", "/tmp", nullptr, nullptr, {"--browser", "/tmp"}},
    {"MissingEnvironmentBinary", "", "/nonexistent/chrome", nullptr, {"HARVESTER_BROWSER"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CdpResolveBrowserPath, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CdpBrowserPath, DebiansWrapperScriptIsBypassed) {
  if (::access("/usr/lib/chromium/chromium-headless-shell", X_OK) != 0) {
    GTEST_SKIP() << "Debian's chromium-headless-shell is not installed";
  }
  std::string error;
  EXPECT_EQ(ResolveBrowserPath("/usr/bin/chromium-headless-shell", error),
            "/usr/lib/chromium/chromium-headless-shell");
}

bool Has(const std::vector<std::string>& args, const std::string& arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

TEST(CdpBrowserArguments, PipeNotPortAndAQuietFreshProfile) {
  const auto args =
      BrowserArguments("/usr/lib/chromium/chromium-headless-shell", "/tmp/p", {"--lang=ko"});
  EXPECT_EQ(args.front(), "/usr/lib/chromium/chromium-headless-shell");
  for (const char* flag :
       {"--remote-debugging-pipe", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--disable-gpu", "--disable-quic",
        "--no-default-browser-check", "--mute-audio", "--hide-scrollbars", "--user-data-dir=/tmp/p",
        "--lang=ko"}) {
    EXPECT_TRUE(Has(args, flag)) << flag;
  }
  for (const auto& arg : args) {
    EXPECT_EQ(arg.find("--remote-debugging-port"), std::string::npos);
  }
  EXPECT_EQ(Has(args, "--no-sandbox"), ::geteuid() == 0) << "sandboxed unless root";
  EXPECT_FALSE(Has(args, "--headless")) << "the headless shell needs no flag";
  EXPECT_TRUE(Has(args, "--block-new-web-contents")) << "no page of it opens a window";
  EXPECT_EQ(args.back(), "about:blank");
  const auto full = BrowserArguments("/usr/bin/chromium", "/tmp/p", {});
  EXPECT_TRUE(Has(full, "--headless"));
  EXPECT_FALSE(Has(full, "--block-new-web-contents")) << "the full browser knows no such switch";
}

struct EnvironmentCase {
  const char* entry;
  bool kept;
};

TEST(CdpBrowserEnvironment, SecretsStayBehindEverythingElseGoesAlong) {
  const EnvironmentCase cases[] = {
      {"HARVESTER_PASSWORD=Pw-secret", false},
      {"HARVESTER_PASSWORD=", false},
      {"HARVESTER_PASSWORD_FILE=/home/op/.pw", false},
      {"HARVESTER_BROWSER_ENDPOINT=ws://h:9222/devtools/browser/x?token=t0k", false},
      {"DEMO_SITE_PASSWORD=Pw-demo", false},
      {"HARVESTER_PASSWORDS=not-ours", true},
      {"MY_HARVESTER_PASSWORD=not-ours", true},
      {"HARVESTER_SITE=http://site/", true},
      {"HARVESTER_USER=op", true},
      {"HARVESTER_BROWSER=/usr/bin/chromium", true},
      {"DEMO_SITE_USER=demo", true},
      {"PATH=/usr/bin:/bin", true},
      {"TMPDIR=/tmp/x", true},
      {"LANG=ko_KR.UTF-8", true},
      {"NO_EQUALS_SIGN", true},
  };
  std::vector<const char*> environment;
  for (const auto& c : cases) environment.push_back(c.entry);
  environment.push_back(nullptr);
  const std::vector<std::string> kept = BrowserEnvironment(environment.data());
  for (const auto& c : cases) {
    EXPECT_EQ(std::count(kept.begin(), kept.end(), c.entry), c.kept ? 1 : 0) << c.entry;
  }
  EXPECT_EQ(kept.size(), static_cast<std::size_t>(std::count_if(std::begin(cases), std::end(cases),
                                                                [](auto& c) { return c.kept; })));
}

// A stand-in "browser": a script that reports its arguments and its open
// descriptors on stderr, then exits with status 3.
class CdpStandInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cdp-launcher-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    dir_ = pattern;
    script_ = dir_ + "/browser.sh";
    std::ofstream(script_) << "#!/bin/sh\n"
                              "echo \"args: $*\" >&2\n"
                              "ls -l /proc/$$/fd >&2\n"
                              "echo \"password: ${HARVESTER_PASSWORD:-none}\" >&2\n"
                              "grep SigIgn /proc/$$/status >&2\n"
                              "exit 3\n";
    ::chmod(script_.c_str(), 0700);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::string script_;
};

TEST_F(CdpStandInBrowser, ChildGetsThePipeOnFds3And4ItsWritingEndOn6AndNothingElse) {
  ScopedEnv tmp("TMPDIR", dir_.c_str());
  CdpBrowser::Options options;
  options.launch.browserPath = script_;
  const auto started = CdpBrowser::Launch(options);
  ASSERT_FALSE(started.browser);
  const std::string& text = started.error;
  EXPECT_NE(text.find("the browser failed to start (it exited with status 3)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("args: --remote-debugging-pipe"), std::string::npos) << text;
  EXPECT_NE(text.find("--user-data-dir=" + dir_ + "/harvester-chromium-"), std::string::npos)
      << text;
  std::smatch commands, held;
  EXPECT_TRUE(std::regex_search(text, commands, std::regex(" 3 -> (pipe:\\[[0-9]+\\])"))) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(" 4 -> pipe:"))) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(" 2 -> pipe:"))) << "stderr is captured";
  // The writing end of its own command pipe: our death reaches it as the
  // kill, never first as the end of its commands.
  ASSERT_TRUE(std::regex_search(text, held, std::regex(" 6 -> (pipe:\\[[0-9]+\\])"))) << text;
  EXPECT_EQ(held[1].str(), commands[1].str()) << text;
  // The shell keeps its script open high up; nothing else of ours leaks below it.
  EXPECT_FALSE(std::regex_search(text, std::regex(" [5789] -> "))) << text;
  // The profile of a browser that did not start is gone too.
  std::size_t left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    left += entry.path().filename().string().rfind("harvester-chromium-", 0) == 0;
  }
  EXPECT_EQ(left, 0u);
}

TEST_F(CdpStandInBrowser, ChildGetsNoSecretAndTheDefaultForAClosedPipe) {
  ScopedEnv tmp("TMPDIR", dir_.c_str());
  ScopedEnv password("HARVESTER_PASSWORD", "Pw-launcher-77");
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  CdpBrowser::Options options;
  options.launch.browserPath = script_;
  const auto started = CdpBrowser::Launch(options);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_FALSE(started.browser);
  const std::string& text = started.error;
  EXPECT_NE(text.find("password: none"), std::string::npos) << text;
  EXPECT_EQ(text.find("Pw-launcher-77"), std::string::npos) << text;
  std::smatch ignored;
  ASSERT_TRUE(std::regex_search(text, ignored, std::regex("SigIgn:\\s*([0-9a-f]+)"))) << text;
  const unsigned long long mask = std::stoull(ignored[1].str(), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE stays ignored in the browser";
}

// Whether the system knows nothing more of the group: no member running, none
// waiting to be reaped.
bool GroupGone(pid_t group) {
  return ::kill(-group, 0) < 0 && errno == ESRCH;
}

// What a failed case left of a group goes, so that it does not outlive the test.
void EndLeftovers(pid_t group) {
  ::kill(-group, SIGKILL);
  while (::waitpid(-group, nullptr, 0) > 0) {
  }
}

// This process as the harvester is while it drives a browser: the orphans of
// its descendants come to it. As it was afterwards.
class AsOrphansReaper : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(AdoptOrphans()); }
  void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

struct GroupCase {
  const char* name;
  bool browserEndsFirst;  // else it still runs when its group is ended
  int browserSignal;      // how it is reaped: killed by this, or 0 for exited with 0
};

void PrintTo(const GroupCase& c, std::ostream* os) {
  *os << c.name;
}

class CdpEndProcessGroup : public AsOrphansReaper,
                           public ::testing::WithParamInterface<GroupCase> {};

TEST_P(CdpEndProcessGroup, LeavesNothingAndReapsTheBrowserAndItsHelper) {
  const GroupCase& c = GetParam();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t browser = ::fork();
  if (browser == 0) {
    ::setpgid(0, 0);
    const pid_t helper = ::fork();
    if (helper == 0) {
      ::pause();
      _exit(0);
    }
    [[maybe_unused]] auto n = ::write(ready[1], &helper, sizeof helper);
    if (c.browserEndsFirst) _exit(0);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  pid_t helper = 0;
  ASSERT_EQ(::read(ready[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
  ::close(ready[0]);
  if (c.browserEndsFirst) {
    // Ended, not reaped: its helper is an orphan of ours by now.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(browser), &info, WEXITED | WNOWAIT), 0);
  }

  std::map<pid_t, int> reaped;
  const bool gone = EndProcessGroup(browser, std::chrono::seconds(10),
                                    [&](pid_t pid, int status) { reaped[pid] = status; });
  EXPECT_TRUE(gone);
  EXPECT_TRUE(GroupGone(browser)) << "something of the group outlived its end";
  if (!GroupGone(browser)) EndLeftovers(browser);

  ASSERT_EQ(reaped.size(), 2u) << "the browser and its helper are reaped there";
  ASSERT_TRUE(reaped.count(browser));
  const int status = reaped[browser];
  if (c.browserSignal != 0) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.browserSignal) << status;
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ASSERT_TRUE(reaped.count(helper));
  EXPECT_TRUE(WIFSIGNALED(reaped[helper]) && WTERMSIG(reaped[helper]) == SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Cases, CdpEndProcessGroup,
                         ::testing::Values(GroupCase{"BrowserStillRunning", false, SIGKILL},
                                           GroupCase{"BrowserEndedFirst", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A member of the group whose parent is not us, and does not reap it, is
// still a member: the wait gives up at its bound instead of hanging, and
// says so.
TEST_F(AsOrphansReaper, EndProcessGroupGivesUpOnAMemberItCannotReap) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::setpgid(0, 0);
    ::pause();
    _exit(0);
  }
  ::setpgid(leader, leader);
  // Outside the group, so never killed with it; its child joins the group,
  // ends, and waits for it to reap.
  const pid_t keeper = ::fork();
  if (keeper == 0) {
    const pid_t member = ::fork();
    if (member == 0) {
      if (::setpgid(0, leader) != 0) _exit(1);
      _exit(0);
    }
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(member), &info, WEXITED | WNOWAIT);
    [[maybe_unused]] auto n = ::write(ready[1], "+", 1);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  EXPECT_FALSE(EndProcessGroup(leader, std::chrono::milliseconds(100)));
  EXPECT_FALSE(GroupGone(leader)) << "the member in the group had not joined it";
  EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), -1) << "the leader, ours, was reaped";

  // Its parent gone, the member comes to us, and the group can end.
  ::kill(keeper, SIGKILL);
  ASSERT_EQ(::waitpid(keeper, nullptr, 0), keeper);
  EXPECT_TRUE(EndProcessGroup(leader, std::chrono::seconds(10)));
  if (!GroupGone(leader)) EndLeftovers(leader);
}

// A stand-in browser that starts a helper in its group, as Chromium starts
// its zygotes, and either ends at once or runs on: however it ends, once it
// is stopped nothing of its group is left, and how it ended is told.
struct HelperCase {
  const char* name;
  const char* last;  // the script's last line
  const char* howEnded;
};

void PrintTo(const HelperCase& c, std::ostream* os) {
  *os << c.name;
}

class CdpStandInWithHelper : public CdpStandInBrowser,
                             public ::testing::WithParamInterface<HelperCase> {
 protected:
  void TearDown() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);  // Launch made us the orphans' reaper
    CdpStandInBrowser::TearDown();
  }
};

TEST_P(CdpStandInWithHelper, StopLeavesNothingOfItsGroup) {
  const HelperCase& c = GetParam();
  // The helper keeps none of the browser's pipes, so that nothing waits for
  // it but the end of the group.
  std::ofstream(script_) << "#!/bin/sh\n"
                            "sleep 300 </dev/null >/dev/null 2>&1 3>&- 4>&- 6>&- &\n"
                         << c.last << "\n";
  ScopedEnv tmp("TMPDIR", dir_.c_str());
  LaunchOptions options;
  options.browserPath = script_;
  auto started = BrowserProcess::Launch(options);
  ASSERT_TRUE(started.process) << started.error;
  BrowserProcess& browser = *started.process;
  const pid_t group = browser.pid();
  if (std::string(c.howEnded) != "killed by signal 9") {
    ASSERT_TRUE(browser.WaitForExit(std::chrono::seconds(30)));
  }
  browser.Stop(std::chrono::milliseconds(0));
  EXPECT_TRUE(GroupGone(group)) << "the helper outlived the browser's stop";
  if (!GroupGone(group)) EndLeftovers(group);
  EXPECT_EQ(browser.ExitDescription().value_or("none"), c.howEnded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CdpStandInWithHelper,
    ::testing::Values(HelperCase{"EndsBeforeItsHelper", "exit 4", "exited with status 4"},
                      HelperCase{"RunsOnWithItsHelper", "exec sleep 300", "killed by signal 9"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace browser::cdp
