#include "settings/TerminalPassword.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace run {
namespace {

// The signals that end a program at a prompt: Ctrl-C, Ctrl-\, a kill, a
// closed terminal. Without a handler the terminal would stay silent after
// them, and the shell's next command line would not show what is typed.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr std::size_t kSignalCount = std::size(kEndingSignals);

// Shared with the handler, so plain data written before it is armed.
termios gBeforePrompt{};
volatile sig_atomic_t gEchoOff = 0;
struct sigaction gPrevious[kSignalCount];
bool gReplaced[kSignalCount];

extern "C" void RestoreTerminalAndResend(int signal) {
  // Only async-signal-safe calls: tcsetattr, write, sigaction, raise.
  if (gEchoOff) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gBeforePrompt);
    gEchoOff = 0;
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, "\n", 1);
  }
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kEndingSignals[i] == signal) ::sigaction(signal, &gPrevious[i], nullptr);
  }
  // Blocked until this handler returns, then handled as it would have been
  // without us: by default the program ends of it, as the shell expects.
  ::raise(signal);
}

// Echo off for its lifetime; the terminal as it was afterwards, also when a
// signal ends the program meanwhile.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &gBeforePrompt) != 0) return;
    struct sigaction restore {};
    restore.sa_handler = RestoreTerminalAndResend;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      gReplaced[i] = false;
      if (::sigaction(kEndingSignals[i], nullptr, &gPrevious[i]) != 0) continue;
      // Ignored (nohup, a background job): it ends nothing, so it stays ignored.
      if (gPrevious[i].sa_handler == SIG_IGN) continue;
      gReplaced[i] = ::sigaction(kEndingSignals[i], &restore, nullptr) == 0;
    }
    termios silent = gBeforePrompt;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    gEchoOff = 1;
    // TCSAFLUSH: what was typed ahead of the prompt is not taken as the answer.
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) == 0;
    if (!active_) Restore();
  }
  ~EchoOff() {
    if (active_) Restore();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  [[nodiscard]] bool active() const { return active_; }

 private:
  void Restore() {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gBeforePrompt);
    gEchoOff = 0;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      if (gReplaced[i]) ::sigaction(kEndingSignals[i], &gPrevious[i], nullptr);
      gReplaced[i] = false;
    }
  }

  bool active_ = false;
};

}  // namespace

std::optional<std::string> TerminalPassword::Ask(const std::string& user, const std::string& site) {
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  std::string password;
  {
    const EchoOff silent;
    if (!silent.active()) return std::nullopt;
    std::cerr << "password for " << user << " at " << site << ": " << std::flush;
    std::getline(std::cin, password);
  }
  std::cerr << "\n";
  return password;
}

}  // namespace run
