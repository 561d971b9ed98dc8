// Starting and stopping the Chromium child that one browser session talks to.
//
// The browser gets a fresh profile directory, the DevTools pipe on its fds 3
// and 4 (never a TCP port: any local user could drive it through one), a
// process group of its own that its helpers share, and a death signal so that
// it never outlives us; when it is stopped, nothing of its group is left. Its stderr is kept, the
// last few kilobytes of it, to explain a failure to the operator.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser/cdp/Transport.h"
#include "util/Fd.h"

namespace browser::cdp {

struct LaunchOptions {
  // The browser binary; empty: $HARVESTER_BROWSER, then Debian's
  // chromium-headless-shell, then Debian's chromium.
  std::string browserPath;
  std::vector<std::string> extraArgs;
};

// Picks the binary. Empty with `error` set when there is none to run.
std::string ResolveBrowserPath(const std::string& requested, std::string& error);

// Chromium's headless shell, rather than the full browser.
bool IsHeadlessShell(const std::string& binary);
// The headless shell's switch that keeps pages from opening windows.
inline constexpr const char* kBlockNewWindows = "--block-new-web-contents";

// The command line the browser is started with (argv[0] first).
std::vector<std::string> BrowserArguments(const std::string& binary, const std::string& profileDir,
                                          const std::vector<std::string>& extraArgs);

// The browser's environment: ours ("NAME=value" entries, null-terminated)
// without the variables that hold a secret or may carry one. The browser
// needs none of them, and whatever it holds can be read in its /proc entry,
// in its crash reports and by every process it starts.
std::vector<std::string> BrowserEnvironment(const char* const* environment);
// Whether a "NAME=value" entry is one of those.
bool IsSecretEntry(std::string_view entry);

// Keeps the last bytes a descriptor delivers, read on a thread of its own so
// that the browser never blocks on a full stderr pipe while we are busy.
// Lines that `keepLine` turns down (given without their line end) are left
// out as they arrive, so that they take no room from the ones kept.
class OutputTail {
 public:
  static constexpr std::size_t kKeep = 4096;
  explicit OutputTail(util::Fd source, std::function<bool(std::string_view)> keepLine = nullptr);
  ~OutputTail();
  OutputTail(const OutputTail&) = delete;
  OutputTail& operator=(const OutputTail&) = delete;
  [[nodiscard]] std::string Text() const;
  // The text once the writer has closed its end (or after `timeout`): what a
  // process that has ended said last, without racing the reader.
  [[nodiscard]] std::string FinalText(std::chrono::milliseconds timeout) const;

 private:
  void Run(std::stop_token stop);
  void Append(const char* bytes, std::size_t size);
  util::Fd source_;
  std::function<bool(std::string_view)> keepLine_;
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  bool atEnd_ = false;
  std::string tail_;     // whole lines kept
  std::string partial_;  // the line still arriving
  std::jthread reader_;
};

class BrowserProcess {
 public:
  struct Started {
    std::unique_ptr<BrowserProcess> process;
    std::string error;  // when process is null
  };
  static Started Launch(const LaunchOptions& options);

  // Kills the browser if it still runs, reaps it and removes the profile.
  ~BrowserProcess();
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const std::string& profileDir() const { return profileDir_; }
  [[nodiscard]] const std::string& binary() const { return binary_; }
  // Started with kBlockNewWindows: no page of it can open a window.
  [[nodiscard]] bool blocksNewWindows() const { return blocksNewWindows_; }
  // The DevTools pipe; handed out once.
  [[nodiscard]] std::unique_ptr<Transport> TakeTransport();
  // The browser's last output; once it has ended, all of it.
  [[nodiscard]] std::string StderrTail() const;

  // How long Stop waits for the browser's killed group to be gone.
  static constexpr std::chrono::milliseconds kGroupEndWait{2000};

  // Waits up to `grace` for the browser to end by itself (after Browser.close
  // was sent), then kills it and whatever is left of its group (its helpers),
  // and waits up to kGroupEndWait until none of it is left; always reaps it.
  void Stop(std::chrono::milliseconds grace);
  // How the browser ended ("killed by signal 9"), if it has; never waits.
  // It is not reaped here: only Stop reaps it.
  std::optional<std::string> ExitDescription();
  // Waits up to `timeout` for the browser to end; true once it has.
  bool WaitForExit(std::chrono::milliseconds timeout);

 private:
  BrowserProcess() = default;
  void Reaped(int status);

  pid_t pid_ = -1;
  bool ended_ = false;   // it has ended; reaped or not
  bool reaped_ = false;  // and Stop has reaped it
  std::string exitDescription_;
  std::string binary_;
  bool blocksNewWindows_ = false;
  std::string profileDir_;
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<OutputTail> stderr_;
};

}  // namespace browser::cdp
