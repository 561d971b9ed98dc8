#include "browser/cdp/Launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "browser/cdp/BrowserNoise.h"
#include "browser/cdp/LiveBrowsers.h"
#include "browser/cdp/ProcessGroup.h"
#include "browser/cdp/Profiles.h"

extern char** environ;

namespace browser::cdp {

namespace {

constexpr const char* kDebianHeadlessShell = "/usr/bin/chromium-headless-shell";
constexpr const char* kDebianChromium = "/usr/bin/chromium";

// Debian's chromium-headless-shell in /usr/bin is a shell script that runs
// the real binary as its child instead of exec'ing it. Started through it, our
// child would be the shell: the death signal, a kill and the exit status would
// all reach the shell and leave the browser running. So run what it wraps.
struct Wrapper {
  const char* script;
  const char* binary;
};
constexpr Wrapper kWrappers[] = {
    {kDebianHeadlessShell, "/usr/lib/chromium/chromium-headless-shell"},
};

bool IsExecutable(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path);
}

std::string Unwrapped(const std::string& path) {
  for (const auto& w : kWrappers) {
    if (path == w.script && IsExecutable(w.binary)) return w.binary;
  }
  return path;
}

std::string CheckedPath(const std::string& path, const char* source, std::string& error) {
  if (IsExecutable(path)) return Unwrapped(path);
  error = std::string("the browser named by ") + source + " cannot be run: " + path +
          " (not found or not executable)";
  return {};
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

std::string DescribeExit(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return "exited with status " + std::to_string(info.si_status);
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    return "killed by signal " + std::to_string(info.si_status);
  }
  return "ended";
}

// Between fork and exec only async-signal-safe calls are allowed: the parent
// may have other threads whose locks the child inherits held.
//
// The browser also holds the writing end of its own command pipe, on fd 6,
// and never writes to it. When we die without a word (SIGKILL), the kernel
// closes our descriptors before it sends the death signal: a browser that
// saw its pipe end first would start an orderly shutdown (its profile
// written out, fdatasync'ed) and could be caught by the kill in the middle
// of a disk write, in uninterruptible sleep for as long as the disk takes.
// Holding the pipe, it learns of our death only by the kill, and goes at
// once. When we end it ourselves we ask first (Browser.close), then kill.
[[noreturn]] void ExecChild(char* const* argv, char* const* envp, pid_t parent, int devNull,
                            int commands, int replies, int errors, int execReport,
                            int commandsWriter) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across exec: the browser gets the
  // default back for the one we ignore, so that it dies of a closed pipe
  // as it expects to.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &byDefault, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) _exit(126);  // we died before the signal was armed
  // Its own process group, so that stopping it reaches its helper processes.
  ::setpgid(0, 0);
  // Lift every source above the targets first, so that no dup2 below
  // overwrites a descriptor still to be moved.
  const int sources[] = {devNull, errors, errors, commands, replies, execReport, commandsWriter};
  constexpr int kCount = sizeof sources / sizeof sources[0];
  int lifted[kCount];
  for (int i = 0; i < kCount; ++i) {
    lifted[i] = ::fcntl(sources[i], F_DUPFD, 10);
    if (lifted[i] < 0) _exit(126);
  }
  for (int target = 0; target < kCount; ++target) {
    if (::dup2(lifted[target], target) < 0) _exit(126);
  }
  ::fcntl(5, F_SETFD, FD_CLOEXEC);  // closes itself when exec succeeds
  ::syscall(SYS_close_range, static_cast<unsigned>(kCount), ~0u, 0u);
  ::execve(argv[0], argv, envp);
  const int failure = errno;
  [[maybe_unused]] auto n = ::write(5, &failure, sizeof failure);
  _exit(127);
}

}  // namespace

bool IsHeadlessShell(const std::string& binary) {
  return std::filesystem::path(binary).filename().string().find("headless") != std::string::npos;
}

std::string ResolveBrowserPath(const std::string& requested, std::string& error) {
  error.clear();
  if (!requested.empty()) return CheckedPath(requested, "--browser", error);
  if (const char* env = std::getenv("HARVESTER_BROWSER"); env && *env) {
    return CheckedPath(env, "HARVESTER_BROWSER", error);
  }
  for (const char* candidate : {kDebianHeadlessShell, kDebianChromium}) {
    if (IsExecutable(candidate)) return Unwrapped(candidate);
  }
  error =
      "no browser found: install the Debian package chromium-headless-shell "
      "(apt-get install chromium-headless-shell) or name a Chromium binary with --browser PATH";
  return {};
}

std::vector<std::string> BrowserArguments(const std::string& binary, const std::string& profileDir,
                                          const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = {binary,
                                   "--remote-debugging-pipe",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-default-browser-check",
                                   "--mute-audio",
                                   "--hide-scrollbars",
                                   "--user-data-dir=" + profileDir};
  if (IsHeadlessShell(binary)) {
    // No page can open a window: window.open gives null, a link or form
    // aimed at a new window opens nothing, and no request of it leaves;
    // the opener's page is told (Page.windowOpen). A pop-up that exists,
    // even for a moment, can hold up the renderer it shares with its opener.
    args.emplace_back(kBlockNewWindows);
  } else {
    // The headless shell is headless by nature; the full browser must be
    // told. It knows no switch that blocks new windows.
    args.emplace_back("--headless");
  }
  // Chromium's sandbox refuses to run as root; anyone else keeps it.
  if (::geteuid() == 0) args.emplace_back("--no-sandbox");
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  args.emplace_back("about:blank");
  return args;
}

// Variables the tool reads a secret from: the account's password, the file
// that names it (harmless alone, but the browser has no business with it), a
// browser endpoint (its address may carry an access token) and the demo
// site's password.
constexpr std::string_view kSecretVariables[] = {
    "HARVESTER_PASSWORD",
    "HARVESTER_PASSWORD_FILE",
    "HARVESTER_BROWSER_ENDPOINT",
    "DEMO_SITE_PASSWORD",
};

bool IsSecretEntry(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  for (std::string_view secret : kSecretVariables) {
    if (name == secret) return true;
  }
  return false;
}

std::vector<std::string> BrowserEnvironment(const char* const* environment) {
  std::vector<std::string> kept;
  for (const char* const* entry = environment; entry && *entry; ++entry) {
    if (!IsSecretEntry(*entry)) kept.emplace_back(*entry);
  }
  return kept;
}

OutputTail::OutputTail(util::Fd source, std::function<bool(std::string_view)> keepLine)
    : source_(std::move(source)), keepLine_(std::move(keepLine)) {
  reader_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

OutputTail::~OutputTail() {
  reader_.request_stop();
  if (reader_.joinable()) reader_.join();
}

std::string OutputTail::Text() const {
  std::lock_guard lock(mutex_);
  return tail_ + partial_;
}

std::string OutputTail::FinalText(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, timeout, [this] { return atEnd_; });
  return tail_ + partial_;
}

void OutputTail::Append(const char* bytes, std::size_t size) {
  std::lock_guard lock(mutex_);
  partial_.append(bytes, size);
  std::size_t start = 0;
  for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view line(partial_.data() + start, end - start);
    if (!keepLine_ || keepLine_(line)) tail_.append(line).push_back('\n');
  }
  partial_.erase(0, start);
  // A line that never ends is kept by its last bytes, as everything else.
  if (partial_.size() > kKeep) partial_.erase(0, partial_.size() - kKeep);
  if (tail_.size() + partial_.size() > kKeep) {
    tail_.erase(0, std::min(tail_.size(), tail_.size() + partial_.size() - kKeep));
  }
}

void OutputTail::Run(std::stop_token stop) {
  char buffer[4096];
  while (!stop.stop_requested()) {
    // Short waits: a helper process of the browser may keep the pipe open
    // after the browser itself is gone, so EOF alone cannot end this thread.
    if (!util::WaitReadable(source_.get(), std::chrono::milliseconds(100))) continue;
    const util::ReadOutcome r = util::ReadSome(source_.get(), buffer, sizeof buffer);
    if (r.status == util::IoStatus::Eof || r.status == util::IoStatus::Error) {
      std::lock_guard lock(mutex_);
      // The last line may end without a line end; it is judged all the same.
      if (keepLine_ && !partial_.empty() && !keepLine_(partial_)) partial_.clear();
      atEnd_ = true;
      ended_.notify_all();
      return;
    }
    if (r.status != util::IoStatus::Ok) continue;
    Append(buffer, r.bytes);
  }
}

BrowserProcess::Started BrowserProcess::Launch(const LaunchOptions& options) {
  Started started;
  std::unique_ptr<BrowserProcess> self(new BrowserProcess());
  self->binary_ = ResolveBrowserPath(options.browserPath, started.error);
  if (self->binary_.empty()) return started;
  // What runs that died before us left behind goes first.
  SweepStaleProfiles(ProfileParent());
  self->profileDir_ = MakeProfileDir(started.error);
  if (self->profileDir_.empty()) return started;
  if (!LiveBrowsers::Process().AddProfile(self->profileDir_)) {
    started.error = "the browser was not started: the program is ending";
    return started;  // the destructor removes the profile
  }

  util::Pipe commands = util::MakePipe();
  util::Pipe replies = util::MakePipe();
  util::Pipe errors = util::MakePipe();
  util::Pipe execReport = util::MakePipe();
  util::Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!commands.read || !replies.read || !errors.read || !execReport.read || !devNull) {
    started.error = "cannot create the pipes to the browser: " + util::ErrnoText(errno);
    return started;  // the destructor removes the profile
  }
  const std::vector<std::string> args =
      BrowserArguments(self->binary_, self->profileDir_, options.extraArgs);
  self->blocksNewWindows_ = std::find(args.begin(), args.end(), kBlockNewWindows) != args.end();
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Built before the fork: the child may not allocate.
  std::vector<std::string> environment = BrowserEnvironment(environ);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The browser's helpers are orphaned when it ends before them: they come
  // to us, to be reaped with its group (see Stop).
  AdoptOrphans();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    started.error = "cannot start the browser: " + util::ErrnoText(errno);
    return started;
  }
  if (pid == 0) {
    ExecChild(argv.data(), envp.data(), parent, devNull.get(), commands.read.get(),
              replies.write.get(), errors.write.get(), execReport.write.get(),
              commands.write.get());
  }
  self->pid_ = pid;
  // Made here as well as in the child, so that the group exists whichever of
  // the two runs first, and a kill of the group never misses the browser.
  ::setpgid(pid, pid);
  if (!LiveBrowsers::Process().AddBrowser(pid)) {
    started.error = "the browser was not started: the program is ending";
    return started;  // the destructor kills it
  }
  commands.read.Close();
  replies.write.Close();
  errors.write.Close();
  execReport.write.Close();

  int failure = 0;
  util::ReadOutcome r{util::IoStatus::WouldBlock, 0, 0};
  // Blocks only until exec: the report pipe closes itself when exec succeeds.
  do {
    r = util::ReadSome(execReport.read.get(), reinterpret_cast<char*>(&failure), sizeof failure);
  } while (r.status == util::IoStatus::WouldBlock);
  if (r.status == util::IoStatus::Ok) {
    self->Stop(std::chrono::milliseconds(0));
    started.error = "the browser failed to start: cannot run " + self->binary_ + ": " +
                    util::ErrnoText(failure);
    return started;
  }
  self->stderr_ = std::make_unique<OutputTail>(
      std::move(errors.read), [](std::string_view line) { return !IsBrowserNoise(line); });
  self->transport_ =
      std::make_unique<PipeTransport>(std::move(commands.write), std::move(replies.read));
  started.process = std::move(self);
  return started;
}

BrowserProcess::~BrowserProcess() {
  Stop(std::chrono::milliseconds(0));
  transport_.reset();
  stderr_.reset();
  if (!profileDir_.empty()) LiveBrowsers::Process().RemoveProfile(profileDir_);
}

std::string BrowserProcess::StderrTail() const {
  if (!stderr_) return {};
  // Once the browser has ended its last words are in the pipe or on their way.
  return ended_ ? stderr_->FinalText(std::chrono::milliseconds(500)) : stderr_->Text();
}

std::unique_ptr<Transport> BrowserProcess::TakeTransport() {
  return std::move(transport_);
}

void BrowserProcess::Reaped(int status) {
  LiveBrowsers::Process().RemoveBrowser(pid_);
  reaped_ = true;
  ended_ = true;
  exitDescription_ = DescribeStatus(status);
}

std::optional<std::string> BrowserProcess::ExitDescription() {
  if (pid_ <= 0) return std::nullopt;
  if (!ended_) {
    // Looked at, not reaped: until Stop reaps it, the browser's number, which
    // also names its group, stays ours, so that the kill of the group can
    // reach no one else's.
    siginfo_t info{};
    int r;
    // Interrupted before it could look: look again.
    while ((r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 &&
           errno == EINTR) {
    }
    if (r == 0 && info.si_pid == pid_) {
      ended_ = true;
      exitDescription_ = DescribeExit(info);
    }
  }
  if (!ended_) return std::nullopt;
  return exitDescription_;
}

bool BrowserProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (ExitDescription()) return true;
  if (timeout.count() <= 0) return false;
  // A pidfd turns "has it exited" into a descriptor to poll, without a
  // sleep loop and without touching SIGCHLD, which the application may own.
  util::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (pidfd) {
    util::WaitReadable(pidfd.get(), timeout);
    return ExitDescription().has_value();
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ExitDescription()) return true;
    ::usleep(10000);  // old kernels only: no pidfd to wait on
  }
  return ExitDescription().has_value();
}

void BrowserProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || reaped_) return;
  WaitForExit(grace);
  // Its helpers go too, whether it ended by itself or not: left alone they
  // would outlive us by a second or more. The browser itself is still
  // unreaped here, so its number names its group and no one else's.
  ::kill(pid_, SIGKILL);
  EndProcessGroup(pid_, kGroupEndWait, [this](pid_t pid, int status) {
    if (pid == pid_) Reaped(status);
  });
  if (!reaped_) {
    // The group did not end in time (a helper stuck in a disk write), or the
    // browser left its group: the browser itself is reaped all the same.
    int status = 0;
    pid_t r;
    // Interrupted by an unrelated signal: the child still has to be reaped.
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r == pid_) Reaped(status);
  }
  LiveBrowsers::Process().RemoveBrowser(pid_);
  reaped_ = true;
  ended_ = true;
  // Reaped by EndAllNow instead, which keeps no status.
  if (exitDescription_.empty()) exitDescription_ = "ended";
}

}  // namespace browser::cdp
