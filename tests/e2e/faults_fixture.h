// The shared ground of the fault cases of `harvester run`: the real binary,
// a real headless Chromium and the demo site on loopback, each run in a
// folder of its own with its own TMPDIR, and the checks every case makes:
// rows whole, no password anywhere, no browser and no profile left behind.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakes/HarvesterRun.h"
#include "fakes/Subprocess.h"
#include "fakes/TempDir.h"
#include "site/DemoSite.h"
#include "util/Text.h"

namespace faults_e2e {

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

// Live processes whose command line mentions `needle`.
inline std::vector<pid_t> ProcessesMentioning(const std::string& needle) {
  std::vector<pid_t> found;
  for (pid_t pid : AllPids()) {
    std::string cmdline = fakes::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find(needle) != std::string::npos) found.push_back(pid);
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
  std::string comm = fakes::ReadFile("/proc/" + std::to_string(pid) + "/comm");
  return comm.substr(0, comm.find('\n'));
}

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

class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options.userId = "demo-user";
    options.password = "Pw-4d2a-FAULT-8e1c";
    site = std::make_unique<site::DemoSite>(options);
    ASSERT_TRUE(site->Start()) << site->error();
    // The browser profile goes to a temporary folder of this test alone, so
    // that what is left in it is this run's and no other test's.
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

  fs::path tmp() const { return work.path() / "tmp"; }

  std::vector<std::string> Argv(const std::string& siteUrl, const std::string& keyword,
                                std::vector<std::string> extra) const {
    extra.insert(extra.begin(), {"--keyword", keyword});
    return fakes::HarvesterRunArgv(siteUrl, options.userId, work.path(), extra);
  }

  std::map<std::string, std::string> RunEnv() const {
    std::map<std::string, std::string> env = fakes::HarvesterRunEnv(options.password, work.path());
    env.emplace("TMPDIR", tmp().string());
    env.insert(extraEnv.begin(), extraEnv.end());
    return env;
  }

  fakes::ProcessResult Run(const std::vector<std::string>& argv) const {
    return fakes::RunProcess(argv, runDir, RunEnv(), std::chrono::seconds(90));
  }

  // The run started and left running, for a case that acts on it meanwhile.
  std::unique_ptr<fakes::RunningProcess> Start(const std::vector<std::string>& argv,
                                               bool closedOutput = false) const {
    return std::make_unique<fakes::RunningProcess>(argv, runDir, RunEnv(), closedOutput);
  }

  std::vector<std::string> ExpectedLines(const std::string& keyword) const {
    std::vector<std::string> lines;
    for (const auto& item : site->catalogue().Search(keyword)) {
      lines.push_back(ToCp949(site::Catalogue::ExpectedResultLine(item)) + "\r\n");
    }
    return lines;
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

  void ExpectNothingLeftBehind(const fakes::ProcessResult& r) const {
    EXPECT_EQ(r.out.find(options.password), std::string::npos);
    EXPECT_EQ(r.err.find(options.password), std::string::npos);
    for (const auto& e : fs::recursive_directory_iterator(work.path())) {
      if (e.is_regular_file()) {
        EXPECT_EQ(fakes::ReadFile(e.path()).find(options.password), std::string::npos) << e.path();
      }
    }
    for (const auto& profile : ProfilesIn(tmp()))
      ADD_FAILURE() << "profile left behind: " << profile;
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

  site::DemoSiteOptions options;
  std::unique_ptr<site::DemoSite> site;
  fakes::ScopedWorkDir work;
  fs::path runDir;  // the run's current directory: the work folder unless a case moves it
  std::map<std::string, std::string> extraEnv;
};

}  // namespace faults_e2e
