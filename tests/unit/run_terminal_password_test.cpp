// The password prompt of `harvester run` on a real terminal (a pseudo-
// terminal the test holds): an operator who presses Ctrl-C at the prompt gets
// the shell back with the terminal echoing again, not a silent one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakes/Subprocess.h"
#include "fakes/TempDir.h"
#include "util/Fd.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Only a bound against a hung test; nothing below depends on speed.
constexpr auto kPatience = std::chrono::seconds(30);

bool Echoing(int terminal) {
  termios now{};
  return ::tcgetattr(terminal, &now) == 0 && (now.c_lflag & ECHO) != 0;
}

// `harvester run` with the terminal as its standard input, output and error,
// and as its controlling terminal, so that Ctrl-C typed there reaches it.
pid_t StartOnTerminal(int terminal, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment) {
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: async-signal-safe calls only.
  ::setsid();
  ::ioctl(terminal, TIOCSCTTY, 0);
  for (int fd = 0; fd < 3; ++fd) ::dup2(terminal, fd);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(s, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

TEST(TerminalPassword, CtrlCAtThePromptLeavesTheTerminalEchoing) {
  fakes::ScopedWorkDir work;
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const util::Fd controller(master), terminal(slave);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);  // dup2 in the child clears it on 0, 1, 2
  ASSERT_TRUE(Echoing(terminal.get()));

  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!entry.starts_with("HARVESTER_PASSWORD") && !entry.starts_with("XDG_CONFIG_HOME="))
      environment.push_back(entry);
  }
  environment.push_back("XDG_CONFIG_HOME=" + (work.path() / "config").string());
  const pid_t pid = StartOnTerminal(terminal.get(),
                                    {(fakes::BinaryDir() / "harvester").string(), "run", "--site",
                                     "http://127.0.0.1:9/", "--user", "op"},
                                    environment);
  ASSERT_GT(pid, 0);

  // Up to the prompt, and until the typing no longer shows.
  const auto deadline = Clock::now() + kPatience;
  std::string shown;
  while (shown.find("password for op at http://127.0.0.1:9/: ") == std::string::npos &&
         Clock::now() < deadline) {
    pollfd ready{controller.get(), POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(controller.get(), buffer, sizeof buffer);
    if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
  }
  while (Echoing(terminal.get()) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool prompted = !Echoing(terminal.get());

  ASSERT_EQ(::write(controller.get(), "\x03", 1), 1);  // Ctrl-C
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }

  ASSERT_TRUE(prompted) << "no masked prompt came; the terminal showed: " << shown;
  ASSERT_EQ(ended, pid) << "Ctrl-C did not end it";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
      << "Ctrl-C ends the program by the signal, as a shell expects";
  EXPECT_TRUE(Echoing(terminal.get())) << "the terminal was left without echo";
}

}  // namespace
