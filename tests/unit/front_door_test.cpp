// What a newcomer meets at `harvester`'s front door: --version, --help, a
// mistyped option, and the window asked for where there is no display; each
// said in a line and an exit status, never a toolkit's abort.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "browser/cdp/BrowserVersion.h"
#include "cli/FrontDoor.h"
#include "fakes/Subprocess.h"
#include "fakes/TempDir.h"

namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::string>;

// As on a server: no display of any kind, no window platform chosen, and a
// config folder of the test's own.
Env Headless(const fs::path& work, Env more = {}) {
  Env env = {{"DISPLAY", ""},
             {"WAYLAND_DISPLAY", ""},
             {"QT_QPA_PLATFORM", ""},
             {"HARVESTER_BROWSER", ""},
             {"XDG_CONFIG_HOME", (work / "config").string()}};
  for (auto& [k, v] : more) env[k] = v;
  return env;
}

std::vector<std::string> Harvester(std::vector<std::string> args) {
  args.insert(args.begin(), (fakes::BinaryDir() / "harvester").string());
  return args;
}

struct DoorCase {
  const char* why;
  std::vector<std::string> args;
  Env env;  // over Headless()
  int exitCode;
  std::vector<const char*> said;  // in its output (out for 0, err otherwise)
};

void PrintTo(const DoorCase& c, std::ostream* os) {
  *os << c.why;
}

class FrontDoor : public ::testing::TestWithParam<DoorCase> {
 protected:
  fakes::ScopedWorkDir work;
};

TEST_P(FrontDoor, AnswersInALineAndAnExitStatus) {
  const DoorCase& c = GetParam();
  const fakes::ProcessResult r = fakes::RunProcess(
      Harvester(c.args), work.path(), Headless(work.path(), c.env), std::chrono::seconds(60));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  const std::string& text = c.exitCode == 0 ? r.out : r.err;
  for (const char* part : c.said) EXPECT_NE(text.find(part), std::string::npos) << text;
  if (c.exitCode != 0) {
    // One line, for a script's log as much as for a person.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Harvester, FrontDoor, ::testing::Values(
    DoorCase{"help_mentions_version", {"--help"}, {}, 0, {"harvester run", "--version"}},
    DoorCase{"unknown_option", {"--frobnicate"}, {}, 2,
             {"unknown option --frobnicate", "harvester --help"}},
    DoorCase{"unknown_option_after_known_ones",
             {"--site", "http://a.test/", "--frobnicate=1"}, {{"DISPLAY", ":0"}}, 2,
             {"--frobnicate", "harvester --help"}},
    DoorCase{"window_without_display", {}, {}, 2, {"no display", "harvester run"}},
    DoorCase{"window_with_settings_without_display", {"--site", "http://a.test/", "--user", "u"},
             {}, 2, {"no display", "harvester run"}},
    DoorCase{"platform_that_needs_a_display", {}, {{"QT_QPA_PLATFORM", "xcb"}}, 2,
             {"no display"}}),
    [](const ::testing::TestParamInfo<DoorCase>& info) { return std::string(info.param.why); });
// clang-format on

TEST(FrontDoorVersion, NamesTheVersionAndTheBrowserARunWouldDrive) {
  fakes::ScopedWorkDir work;
  const fakes::ProcessResult r = fakes::RunProcess(Harvester({"--version"}), work.path(),
                                                   Headless(work.path()), std::chrono::seconds(60));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("^harvester [0-9]+\\.[0-9]+"))) << r.out;
  EXPECT_NE(r.out.find("\nbrowser: "), std::string::npos) << r.out;
  if (::access("/usr/lib/chromium/chromium-headless-shell", X_OK) == 0) {
    EXPECT_NE(r.out.find("/usr/lib/chromium/chromium-headless-shell, Chromium "), std::string::npos)
        << r.out;
  }
}

TEST(FrontDoorDisplay, OpensTheWindowOnlyWhereItCanDraw) {
  struct Case {
    Env env;
    std::vector<std::string> args;
    bool refused;
  };
  const Case cases[] = {
      {{}, {}, true},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, {}, true},
      {{{"DISPLAY", ":0"}}, {}, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, {}, false},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, {}, false},
      {{{"QT_QPA_PLATFORM", "offscreen:fontengine=freetype"}}, {}, false},
      {{{"QT_QPA_PLATFORM", "wayland;minimal"}}, {}, false},
      {{{"QT_QPA_PLATFORM", "xcb"}}, {}, true},
      {{}, {"-platform", "offscreen"}, false},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, {"-platform", "xcb"}, true},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (auto& [k, v] : c.env) shown += k + "=" + v + " ";
    for (auto& a : c.args) shown += a + " ";
    EXPECT_EQ(run::NoDisplayProblem(c.env, c.args).has_value(), c.refused) << shown;
  }
}

// A display that is named but cannot be opened (no X server there, or one
// that refuses us): one line and status 2, not the toolkit's paragraph and
// abort.
TEST(FrontDoorDisplay, ADisplayThatCannotBeOpenedIsOneLineAndStatusTwo) {
  fakes::ScopedWorkDir work;
  int number = 90;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
         fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
    number++;
  }
  const std::string display = ":" + std::to_string(number);
  const fakes::ProcessResult r =
      fakes::RunProcess(Harvester({"--site", "http://a.test/", "--user", "u"}), work.path(),
                        Headless(work.path(), {{"DISPLAY", display}}), std::chrono::seconds(60));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(
      r.err.rfind("harvester: the window cannot open: the display " + display + " cannot be opened",
                  0),
      0u)
      << r.err;
  EXPECT_NE(r.err.find("harvester run"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

// --- the browser's own word on its version ---

class BrowserVersion : public ::testing::Test {
 protected:
  std::string Script(const std::string& body) {
    const fs::path file = work.path() / ("browser" + std::to_string(++scripts));
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
    return file.string();
  }
  fakes::ScopedWorkDir work;
  int scripts = 0;
};

TEST_F(BrowserVersion, IsTheFirstLineItPrints) {
  EXPECT_EQ(browser::cdp::AskBrowserVersion(Script("echo 'Chromium 156.0.1'; echo more"),
                                            std::chrono::seconds(30)),
            "Chromium 156.0.1");
}

// --version must end whatever the binary does: one that never answers, or a
// wrapper whose child keeps the output open after the answer.
TEST_F(BrowserVersion, NeverWaitsPastItsLimit) {
  EXPECT_EQ(
      browser::cdp::AskBrowserVersion(Script("exec sleep 600"), std::chrono::milliseconds(200)),
      std::nullopt);
  EXPECT_EQ(browser::cdp::AskBrowserVersion(Script("sleep 600 &\necho 'Chromium 9'\nwait"),
                                            std::chrono::seconds(30)),
            "Chromium 9");
  EXPECT_EQ(
      browser::cdp::AskBrowserVersion((work.path() / "absent").string(), std::chrono::seconds(30)),
      std::nullopt);
}

}  // namespace
