// The ground every end-to-end test of `harvester run` stands on: the real
// binary, a real headless Chromium and the demo site on loopback, each test
// in a folder of its own with its own TMPDIR (so that a browser profile left
// in it can only be this test's), and the checks every case can make: rows
// whole, no password anywhere, no browser and no profile left behind.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/Subprocess.h"
#include "fakes/TempDir.h"
#include "site/DemoSite.h"
#include "util/Text.h"

namespace harvester_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kKeyword = "\xEA\xBD\x83\xEB\x82\xA8";  // 꽃남
inline constexpr const char* kProfilePrefix = "harvester-chromium-";

inline std::string ToCp949(const std::string& utf8) {
  text::SetEncoding(text::Encoding::Cp949);
  return text::ToAnsi(utf8);
}

inline std::vector<pid_t> AllPids() {
  std::vector<pid_t> pids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

// A file of /proc/<pid>; empty when the process ended meanwhile (the read
// then fails, and the standard library throws).
inline std::string ReadProcFile(pid_t pid, const char* name) {
  try {
    return fakes::ReadFile("/proc/" + std::to_string(pid) + "/" + name);
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Live processes whose command line mentions `needle`.
inline std::vector<pid_t> ProcessesMentioning(const std::string& needle) {
  std::vector<pid_t> found;
  for (pid_t pid : AllPids()) {
    std::string cmdline = ReadProcFile(pid, "cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find(needle) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// Live processes other than this one whose current folder is `folder`: a
// run started there and every process of its browser. The browser's helpers
// (its zygotes, its network service, its renderers) carry no mark of the run
// on their command line, outlive a browser killed outright by a moment, and
// write into its profile meanwhile; they inherit its current folder.
inline std::vector<pid_t> ProcessesWorkingIn(const fs::path& folder) {
  std::vector<pid_t> found;
  std::error_code ec;
  const fs::path wanted = fs::canonical(folder, ec);
  if (ec) return found;
  for (pid_t pid : AllPids()) {
    if (pid == ::getpid()) continue;
    // A process that has ended (a zombie) has no current folder any more.
    std::error_code gone;
    const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", gone);
    if (!gone && cwd == wanted) found.push_back(pid);
  }
  return found;
}

inline std::vector<fs::path> ProfilesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().rfind(kProfilePrefix, 0) == 0) found.push_back(e.path());
  }
  return found;
}

inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;) children.push_back(pid);
  }
  return children;
}

inline std::string CommandName(pid_t pid) {
  std::string comm = ReadProcFile(pid, "comm");
  return comm.substr(0, comm.find('\n'));
}

// When the process started, in clock ticks since the machine's start; 0 when
// it cannot be read. Unlike the process id, which wraps, it orders processes
// by their start.
inline unsigned long long StartTicks(pid_t pid) {
  const std::string stat = ReadProcFile(pid, "stat");
  const std::size_t name = stat.rfind(')');
  if (name == std::string::npos) return 0;
  std::istringstream fields(stat.substr(name + 2));
  std::string field;
  // The fields after the name start at the state (3rd); the start time is
  // the 22nd.
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  fields >> ticks;
  return ticks;
}

// The browser processes `harvester` started: its children named after
// Chromium (the headless shell and the full browser alike).
inline std::vector<pid_t> BrowsersOf(pid_t harvester) {
  std::vector<pid_t> browsers;
  for (pid_t child : ChildrenOf(harvester)) {
    if (CommandName(child).find("chrom") != std::string::npos) browsers.push_back(child);
  }
  return browsers;
}

// Sends SIGCONT on the way out to what a case stopped, whatever happened:
// a stopped browser left behind would hold its profile and its port.
struct ContinueAfterwards {
  std::vector<pid_t> pids;
  ~ContinueAfterwards() {
    for (pid_t pid : pids) ::kill(pid, SIGCONT);
  }
};

// A loopback port that nothing listens on: bound, read back, released.
inline int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

inline int CountLinesStartingWith(const std::string& textBlock, const std::string& prefix) {
  int count = 0;
  for (std::size_t pos = 0; pos < textBlock.size();) {
    if (textBlock.compare(pos, prefix.size(), prefix) == 0) count++;
    const std::size_t end = textBlock.find('\n', pos);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return count;
}

inline std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// `text` with the first `key` replaced by `value`: a message expected by a
// table of cases names what only the running case knows (an address, a count).
inline std::string Fill(std::string text, const std::string& key, const std::string& value) {
  if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
  return text;
}

// Waits until `done` holds, looking every 10 ms, for up to `limit`.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// What is left of the process groups `leaders` led. A browser leads a group
// that every helper it starts shares (its zygotes, its network service, its
// renderers, whose command lines name no profile): each process of those
// groups, one that has ended but waits to be reaped included, as its /proc
// stat line.
inline std::vector<std::string> LeftOfGroups(const std::vector<pid_t>& leaders) {
  std::vector<std::string> left;
  for (pid_t pid : AllPids()) {
    const std::string stat = ReadProcFile(pid, "stat");
    const std::size_t name = stat.rfind(')');
    if (name == std::string::npos) continue;
    // After the name: state, parent, process group.
    std::istringstream fields(stat.substr(name + 2));
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    if (fields >> state >> parent >> group &&
        std::find(leaders.begin(), leaders.end(), group) != leaders.end()) {
      left.push_back(stat.substr(0, stat.find('\n')));
    }
  }
  return left;
}

// Nothing of the groups `leaders` led is left, not even a process waiting to
// be reaped, the moment the harvester that started them has been reaped:
// it ends its browsers' helpers and reaps them before it exits. What a
// failed case left goes here, so that it does not outlive the test.
inline void ExpectNothingLeftOf(const std::vector<pid_t>& leaders) {
  const std::vector<std::string> left = LeftOfGroups(leaders);
  std::string listed;
  for (const auto& stat : left) listed += "\n  " + stat;
  EXPECT_TRUE(left.empty()) << "processes of the browser outlived the harvester:" << listed;
  for (pid_t group : leaders) {
    if (LeftOfGroups({group}).empty()) continue;
    ::kill(-group, SIGKILL);
    // Those that came to this process, the subreaper, are reaped here.
    WaitFor(
        [group] {
          while (::waitpid(-group, nullptr, WNOHANG) > 0) {
          }
          return ::kill(-group, 0) < 0;
        },
        std::chrono::seconds(10));
  }
}

class HarvesterRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What a run killed outright leaves running (its browser, and the
    // helpers the browser started, whose command lines name no profile)
    // comes to this process, so that KilledRunIsGone can see it end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    options.userId = "demo-user";
    options.password = "Pw-4d2a-UNIQUE-8e1c";
    passwordGiven = options.password;
    site = std::make_unique<site::DemoSite>(options);
    ASSERT_TRUE(site->Start()) << site->error();
    fs::create_directories(work.path() / "shots");
    fs::create_directories(tmp());
    runDir = work.path();
  }

  // A second site with the same account that misbehaves as told.
  std::unique_ptr<site::DemoSite> StartSite(const site::SiteFaults& faults, int slowMs = 0) const {
    site::DemoSiteOptions faulty = options;
    faulty.faults = faults;
    faulty.slowMs = slowMs;
    auto started = std::make_unique<site::DemoSite>(faulty);
    EXPECT_TRUE(started->Start()) << started->error();
    return started;
  }

  // The run's TMPDIR, where its browser profile goes.
  fs::path tmp() const { return work.path() / "tmp"; }

  // `harvester run` on `siteUrl` for `keyword` as the site's user, its
  // snapshots in the work folder's "shots", then `extra`. No wait between
  // steps unless `extra` names --delay-ms: the tests would only sleep.
  std::vector<std::string> Argv(const std::string& siteUrl, const std::string& keyword,
                                const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {(fakes::BinaryDir() / "harvester").string(),
                                     "run",
                                     "--site",
                                     siteUrl,
                                     "--user",
                                     options.userId,
                                     "--snapshot-dir",
                                     (work.path() / "shots").string(),
                                     "--keyword",
                                     keyword};
    if (std::find(extra.begin(), extra.end(), "--delay-ms") == extra.end()) {
      argv.insert(argv.end(), {"--delay-ms", "0"});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  // The password in the environment, as an operator would give it; a config
  // folder of the test's own, so that no real config file is read; then
  // what the case adds.
  std::map<std::string, std::string> RunEnv() const {
    std::map<std::string, std::string> env = {{"HARVESTER_PASSWORD", passwordGiven},
                                              {"XDG_CONFIG_HOME", work.path().string()},
                                              {"TMPDIR", tmp().string()}};
    for (const auto& [name, value] : extraEnv) env[name] = value;
    return env;
  }

  // The run to its end, in runDir. A run that hangs is killed after two
  // minutes, well inside the test's own time limit, so it fails the case
  // instead of the whole executable.
  fakes::ProcessResult Run(const std::vector<std::string>& argv) const {
    return RunIn(runDir, argv);
  }
  // The same in another folder: runs side by side, each with its own
  // "Result.txt".
  fakes::ProcessResult RunIn(const fs::path& dir, const std::vector<std::string>& argv) const {
    return fakes::RunProcess(argv, dir, RunEnv(), std::chrono::seconds(120));
  }

  // The run started and left running, for a case that acts on it meanwhile.
  std::unique_ptr<fakes::RunningProcess> Start(const std::vector<std::string>& argv,
                                               bool closedOutput = false) const {
    return std::make_unique<fakes::RunningProcess>(argv, runDir, RunEnv(), closedOutput);
  }

  // The lines "Result.txt" gets for `keyword` from the main site, in the
  // code page the run writes by default, each with its CR LF.
  std::vector<std::string> ExpectedLines(const std::string& keyword) const {
    std::vector<std::string> lines;
    for (const auto& item : site->catalogue().Search(keyword)) {
      lines.push_back(ToCp949(site::Catalogue::ExpectedResultLine(item)) + "\r\n");
    }
    return lines;
  }
  // Those lines as one text: what a whole run for `keyword` writes.
  std::string ExpectedResult(const std::string& keyword) const {
    std::string all;
    for (const auto& line : ExpectedLines(keyword)) all += line;
    return all;
  }

  // The result pages the first `rows` rows of a search come from: ten on
  // the first page, twenty on every page after it, as the harvest asks.
  static int PagesHolding(int rows) {
    return rows <= 0 ? 0 : rows <= 10 ? 1 : 1 + (rows - 10 + 19) / 20;
  }

  // "Result.txt" holds the first n expected lines, each whole, and nothing
  // else; returns n (0 when there is no file).
  int IntactRows(const std::string& keyword) const {
    const fs::path file = runDir / "Result.txt";
    if (!fs::is_regular_file(file)) return 0;
    const std::string content = fakes::ReadFile(file);
    const auto expected = ExpectedLines(keyword);
    std::size_t pos = 0;
    int n = 0;
    while (pos < content.size()) {
      if (n >= static_cast<int>(expected.size()) ||
          content.compare(pos, expected[n].size(), expected[n]) != 0) {
        ADD_FAILURE() << "Result.txt line " << n + 1 << " is not the expected whole line:\n"
                      << content.substr(pos, 200);
        return n;
      }
      pos += expected[n].size();
      n++;
    }
    return n;
  }

  // Waits until nothing of a run killed outright runs any more: its browser
  // and every helper process of the browser (a network service may still
  // write into the profile that the next run is to sweep). Orphans come to
  // this process, the subreaper, and are reaped here: call it while no other
  // child of this process (a run left running) is alive. A helper that the
  // browser's sandbox keeps out of reach of the subreaper still works in the
  // run's folder, which it inherited.
  bool KilledRunIsGone(std::chrono::seconds limit = std::chrono::seconds(30)) const {
    return WaitFor(
        [this] {
          if (!ProcessesWorkingIn(runDir).empty()) return false;
          bool running = false;
          for (pid_t child : ChildrenOf(::getpid())) {
            const std::string stat = fakes::ReadFile("/proc/" + std::to_string(child) + "/stat");
            const std::size_t name = stat.rfind(')');
            if (name != std::string::npos && stat.compare(name, 4, ") Z ") == 0) {
              ::waitpid(child, nullptr, WNOHANG);
            } else if (!stat.empty()) {
              running = true;
            }
          }
          return !running;
        },
        limit);
  }

  // The password in no output and no file of the work folder; no browser
  // profile in the run's TMPDIR and no process still using one.
  void ExpectNothingLeftBehind(const fakes::ProcessResult& r) const {
    EXPECT_EQ(r.out.find(options.password), std::string::npos);
    EXPECT_EQ(r.err.find(options.password), std::string::npos);
    for (const auto& e : fs::recursive_directory_iterator(work.path())) {
      if (e.is_regular_file()) {
        EXPECT_EQ(fakes::ReadFile(e.path()).find(options.password), std::string::npos) << e.path();
      }
    }
    for (const auto& profile : ProfilesIn(tmp())) {
      // Whose it is, and what kept it: the run's own, or a killed run's
      // that the run's start did not sweep.
      std::string held;
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(profile, ec)) {
        held += " " + fs::relative(e.path(), profile, ec).string();
      }
      ADD_FAILURE() << "profile left behind: " << profile
                    << "\nowner: " << fakes::ReadFile(profile / "harvester-owner")
                    << "holding:" << held;
    }
    EXPECT_TRUE(ProcessesMentioning((tmp() / kProfilePrefix).string()).empty())
        << "a browser outlived the run";
  }

  // The lines of "Result.txt" in runDir, each with its CR LF; a last line
  // without one (a half line) fails the test.
  std::vector<std::string> WholeLines() const {
    const std::string content = fakes::ReadFile(runDir / "Result.txt");
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < content.size();) {
      const std::size_t end = content.find("\r\n", pos);
      if (end == std::string::npos) {
        ADD_FAILURE() << "half line at the end of Result.txt: " << content.substr(pos, 200);
        break;
      }
      lines.push_back(content.substr(pos, end + 2 - pos));
      pos = end + 2;
    }
    return lines;
  }

  site::DemoSiteOptions options;  // the site's account
  std::unique_ptr<site::DemoSite> site;
  fakes::ScopedWorkDir work;
  fs::path runDir;            // the run's current directory: the work folder unless a case moves it
  std::string passwordGiven;  // what the run is told: the account's unless a case says otherwise
  std::map<std::string, std::string> extraEnv;
};

}  // namespace harvester_e2e
