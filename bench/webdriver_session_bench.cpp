// What a worker pays for a browser lent by a WebDriver server, here Debian's
// ChromeDriver on loopback: the new session (the driver starts a Chromium),
// our control's connection to it (a browser context and a page of our own),
// and the session's end (the driver closes the browser and removes its
// profile).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "browser/cdp/CdpBrowser.h"
#include "browser/webdriver/WebDriverSession.h"
#include "util/Fd.h"

extern char** environ;

namespace {

using browser::webdriver::OpenSessions;
using browser::webdriver::SessionOptions;
using browser::webdriver::WebDriverSession;

constexpr const char* kChromeDriver = "/usr/bin/chromedriver";
constexpr std::chrono::seconds kCreateTimeout{120};

// One ChromeDriver for every benchmark, on the port it chose itself, with a
// temporary folder of its own: Chromium leaves a folder there for every
// browser (its SingletonSocket's), and the last profile may still be on its
// way out when the driver is stopped.
class Driver {
 public:
  Driver() {
    if (::access(kChromeDriver, X_OK) != 0) return;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "hv-bench-chromedriver-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    temp_ = pattern;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("TMPDIR=")) env.emplace_back(*e);
    }
    env.push_back("TMPDIR=" + temp_.string());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    util::Pipe out = util::MakePipe();
    if (!out.read) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(kChromeDriver), const_cast<char*>("--port=0"), nullptr};
    if (posix_spawn(&pid_, kChromeDriver, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    out.write.Close();
    // Its first lines, up to the one that names the port; a driver that ends
    // first closes the pipe.
    const std::regex started("started successfully on port ([0-9]+)");
    std::string said;
    char chunk[512];
    std::smatch port;
    while (pid_ > 0 && !std::regex_search(said, port, started)) {
      if (!util::WaitReadable(out.read.get(), std::chrono::seconds(60))) break;
      const auto got = util::ReadSome(out.read.get(), chunk, sizeof chunk);
      if (got.status != util::IoStatus::Ok) break;
      said.append(chunk, got.bytes);
    }
    // Kept open: a driver whose output has no reader would die of its next line.
    output_ = std::move(out.read);
    if (!port.empty()) url_ = "http://127.0.0.1:" + port[1].str();
  }
  ~Driver() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;  // a benchmark's leftovers are no reason to fail
    if (!temp_.empty()) std::filesystem::remove_all(temp_, ignored);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  [[nodiscard]] const std::string& url() const { return url_; }

 private:
  std::filesystem::path temp_;
  pid_t pid_ = -1;
  util::Fd output_;
  std::string url_;
};

const std::string& DriverUrl() {
  static Driver driver;
  return driver.url();
}

// The benchmark's own registry: nothing of it outlives an iteration.
WebDriverSession::Created NewSession(OpenSessions& registry) {
  SessionOptions options;
  options.registry = &registry;
  return WebDriverSession::Create(DriverUrl(), kCreateTimeout, options);
}

void BM_WebDriverSessionCreate(benchmark::State& state) {
  if (DriverUrl().empty()) return state.SkipWithError("chromedriver did not start");
  OpenSessions registry;
  for (auto _ : state) {
    auto created = NewSession(registry);
    state.PauseTiming();
    if (!created.session) {
      state.SkipWithError(created.error.c_str());
      break;
    }
    created.session->End();
    state.ResumeTiming();
  }
}

void BM_WebDriverSessionConnect(benchmark::State& state) {
  if (DriverUrl().empty()) return state.SkipWithError("chromedriver did not start");
  OpenSessions registry;
  for (auto _ : state) {
    state.PauseTiming();
    auto created = NewSession(registry);
    if (!created.session) {
      state.SkipWithError(created.error.c_str());
      break;
    }
    state.ResumeTiming();
    auto connected = browser::cdp::CdpBrowser::Connect(created.session->devToolsUrl(), {});
    state.PauseTiming();
    if (!connected.browser) {
      state.SkipWithError(connected.error.c_str());
      break;
    }
    connected.browser.reset();
    created.session->End();
    state.ResumeTiming();
  }
}

void BM_WebDriverSessionEnd(benchmark::State& state) {
  if (DriverUrl().empty()) return state.SkipWithError("chromedriver did not start");
  OpenSessions registry;
  for (auto _ : state) {
    state.PauseTiming();
    auto created = NewSession(registry);
    if (!created.session) {
      state.SkipWithError(created.error.c_str());
      break;
    }
    state.ResumeTiming();
    const std::string ending = created.session->End();
    if (!ending.empty()) {
      state.SkipWithError(ending.c_str());
      break;
    }
  }
}

// A fixed count: each iteration starts and ends a whole Chromium.
BENCHMARK(BM_WebDriverSessionCreate)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WebDriverSessionConnect)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WebDriverSessionEnd)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
