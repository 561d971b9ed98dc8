#include "browser/cdp/BrowserVersion.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "browser/cdp/Launcher.h"
#include "util/Fd.h"

extern char** environ;

namespace browser::cdp {

std::optional<std::string> AskBrowserVersion(const std::string& binary,
                                             std::chrono::milliseconds limit) {
  util::Pipe out = util::MakePipe();
  if (!out.read || !out.write) return std::nullopt;

  // The same environment the browser gets when it is driven: no secrets.
  std::vector<std::string> environment = BrowserEnvironment(environ);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = binary, flag = "--version";
  char* argv[] = {program.data(), flag.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // A group of its own, so that a wrapper script that hangs is killed along
  // with what it started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  out.write.Close();  // else the end of its output would never be seen
  if (spawned != 0) return std::nullopt;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string said;
  bool ended = false;
  while (said.find('\n') == std::string::npos && said.size() < 4096) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{out.read.get(), POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;  // the deadline is checked again
    if (n <= 0) break;
    char buffer[512];
    const util::ReadOutcome got = util::ReadSome(out.read.get(), buffer, sizeof buffer);
    if (got.status == util::IoStatus::Eof || got.status == util::IoStatus::Error) {
      ended = true;
      break;
    }
    said.append(buffer, got.bytes);
  }
  // Whatever it is still doing, it has said all we wait for.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::size_t lineEnd = said.find('\n');
  if (lineEnd == std::string::npos && !ended) return std::nullopt;  // cut off by the deadline
  said.resize(std::min(lineEnd, said.size()));
  if (!said.empty() && said.back() == '\r') said.pop_back();
  if (said.empty()) return std::nullopt;
  return said;
}

}  // namespace browser::cdp
