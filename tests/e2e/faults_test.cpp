// `harvester run` when something goes wrong: the real binary, a real headless
// Chromium and the demo site on loopback. Whatever fails, the run ends with
// its own exit code and one message that names the cause, never the password;
// the rows written before the fault stay whole; no browser and no browser
// profile outlive it.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "fakes/Subprocess.h"
#include "fakes/TempDir.h"
#include "site/DemoSite.h"
#include "util/Text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kKeyword = "\xEA\xBD\x83\xEB\x82\xA8";  // 꽃남
constexpr const char* kProfilePrefix = "harvester-chromium-";

std::string ToCp949(const std::string& utf8) {
  text::SetEncoding(text::Encoding::Cp949);
  return text::ToAnsi(utf8);
}

std::vector<pid_t> AllPids() {
  std::vector<pid_t> pids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

// Live processes whose command line mentions `needle`.
std::vector<pid_t> ProcessesMentioning(const std::string& needle) {
  std::vector<pid_t> found;
  for (pid_t pid : AllPids()) {
    std::string cmdline = fakes::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find(needle) != std::string::npos) found.push_back(pid);
  }
  return found;
}

std::vector<fs::path> ProfilesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().rfind(kProfilePrefix, 0) == 0) found.push_back(e.path());
  }
  return found;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;) children.push_back(pid);
  }
  return children;
}

std::string CommandName(pid_t pid) {
  std::string comm = fakes::ReadFile("/proc/" + std::to_string(pid) + "/comm");
  return comm.substr(0, comm.find('\n'));
}

// A loopback port that nothing listens on: bound, read back, released.
int UnusedPort() {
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

int CountLinesStartingWith(const std::string& textBlock, const std::string& prefix) {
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
  }

  fs::path tmp() const { return work.path() / "tmp"; }

  std::vector<std::string> Argv(const std::string& siteUrl, const std::string& keyword,
                                std::vector<std::string> extra) const {
    std::vector<std::string> argv = {(fakes::BinaryDir() / "harvester").string(),
                                     "run",
                                     "--site",
                                     siteUrl,
                                     "--user",
                                     options.userId,
                                     "--keyword",
                                     keyword,
                                     "--snapshot-dir",
                                     (work.path() / "shots").string()};
    if (std::find(extra.begin(), extra.end(), "--delay-ms") == extra.end()) {
      extra.insert(extra.end(), {"--delay-ms", "0"});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  fakes::ProcessResult Run(const std::vector<std::string>& argv) const {
    return fakes::RunProcess(argv, work.path(),
                             {{"HARVESTER_PASSWORD", options.password},
                              {"XDG_CONFIG_HOME", work.path().string()},
                              {"TMPDIR", tmp().string()}},
                             std::chrono::seconds(90));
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
    const fs::path file = work.path() / "Result.txt";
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

  site::DemoSiteOptions options;
  std::unique_ptr<site::DemoSite> site;
  fakes::ScopedWorkDir work;
};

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
};

std::string Fill(std::string text, const std::string& key, const std::string& value) {
  if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
  return text;
}

class FaultCaseTest : public FaultsTest, public ::testing::WithParamInterface<FaultCase> {};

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
    EXPECT_TRUE(name == "shots" || name == "tmp" || name == "Result.txt") << "created: " << name;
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
    for (pid_t child : ChildrenOf(harvesterPid)) {
      if (CommandName(child).find("chrom") != std::string::npos) browsers.push_back(child);
    }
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
