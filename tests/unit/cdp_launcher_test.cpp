// Choosing and starting the browser binary, without a real browser: the
// binary's path, its command line, and a stand-in script that reports what
// it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/Launcher.h"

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

}  // namespace
}  // namespace browser::cdp
