#include "browser/webdriver/SessionKeeper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "browser/cdp/Launcher.h"
#include "browser/webdriver/OpenSessions.h"
#include "browser/webdriver/WebDriverSession.h"

extern char** environ;

namespace browser::webdriver {
namespace {

using Json = nlohmann::json;

constexpr int kPipe = 3;  // where the keeper holds the pipe's reading end

// What the keeper is told: one JSON object per line.
struct Heard {
  std::map<std::uint64_t, std::pair<cdp::Endpoint, std::string>> open;

  void Line(const std::string& line) {
    const Json said = Json::parse(line, nullptr, false);
    if (!said.is_object()) return;
    if (said.contains("ended") && said["ended"].is_number_unsigned()) {
      open.erase(said["ended"].get<std::uint64_t>());
      return;
    }
    if (!said.contains("open") || !said["open"].is_number_unsigned()) return;
    cdp::Endpoint server;
    server.kind = cdp::Endpoint::Kind::Http;
    server.host = said.value("host", "");
    server.port = said.value("port", "");
    open[said["open"].get<std::uint64_t>()] = {server, said.value("target", "")};
  }
};

// The keeper's whole life, in the child; never returns.
[[noreturn]] void Keep(int pipe) {
  // Out of the run's process group and terminal: their signals are the
  // run's to act on.
  ::setsid();
  ::prctl(PR_SET_NAME, "harvester-keep", 0, 0, 0);
  ::signal(SIGPIPE, SIG_IGN);
  // What it was forked with that may hold a secret is of no use here.
  for (char** entry = environ; entry && *entry; ++entry) {
    if (cdp::IsSecretEntry(*entry)) {
      if (char* value = std::strchr(*entry, '=')) std::memset(value + 1, 0, std::strlen(value + 1));
    }
  }
  // Only the pipe and standard error stay: a descriptor of the run's held
  // here would keep a reader of it waiting (a shell pipeline on its output)
  // or a file of it open.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
  }
  if (pipe != kPipe && ::dup2(pipe, kPipe) < 0) ::_exit(1);
  ::close_range(kPipe + 1, ~0U, 0);

  Heard heard;
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(kPipe, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the run has ended, one way or another
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      heard.Line(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  if (heard.open.empty()) ::_exit(0);
  OpenSessions left;
  for (auto& [ticket, session] : heard.open) (void)left.Add(session.first, session.second);
  const std::size_t deleted = left.EndAllNow(WebDriverSession::kEndTimeout);
  const std::string said = "harvester: the run ended without deleting " +
                           std::to_string(heard.open.size()) +
                           " WebDriver session(s) it had open; " + std::to_string(deleted) +
                           " deleted after it, the others are left to the server's time-out\n";
  (void)util::WriteAll(STDERR_FILENO, said);
  ::_exit(0);
}

}  // namespace

std::unique_ptr<SessionKeeper> SessionKeeper::Start(std::string& error) {
  util::Pipe pipe = util::MakePipe();
  if (!pipe.read || !pipe.write) {
    error = "no pipe for the keeper of the WebDriver sessions: " + util::ErrnoText(errno);
    return nullptr;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = "the keeper of the WebDriver sessions could not start: " + util::ErrnoText(errno);
    return nullptr;
  }
  if (pid == 0) {
    pipe.write.Close();
    Keep(pipe.read.Release());
  }
  return std::make_unique<SessionKeeper>(Key{}, std::move(pipe.write), pid);
}

void SessionKeeper::Opened(std::uint64_t ticket, const cdp::Endpoint& server,
                           const std::string& target) {
  Tell(
      Json{{"open", ticket}, {"host", server.host}, {"port", server.port}, {"target", target}}.dump(
          -1, ' ', false, Json::error_handler_t::replace) +
      "\n");
}

void SessionKeeper::Ended(std::uint64_t ticket) {
  Tell(Json{{"ended", ticket}}.dump() + "\n");
}

void SessionKeeper::Tell(const std::string& line) {
  // A keeper that is gone can do nothing more; the run goes on without it.
  if (pipe_) (void)util::WriteAll(pipe_.get(), line);
}

int SessionKeeper::CloseAndWait() {
  pipe_.Close();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace browser::webdriver
