/*
 * Starts a child with posix_spawn, its output going to two scratch files rather than pipes, so a
 * talkative child cannot block on a full pipe and the text can be read while it runs. The
 * constructor sets pid_ only on success, and the other methods take a pid_ of -1 to mean that
 * nothing started. Ended and Wait collect the exit status and set reaped_, after which the pid is
 * no longer signalled. The destructor kills a child not yet reaped, then removes the scratch
 * files.
 */
#include "fakes/Subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "fakes/TempDir.h"

extern char** environ;

namespace fakes {

namespace {

// Beside the work folder rather than in it: a case may make that folder
// read-only or fill its disk, and the output must still be read.
std::filesystem::path Scratch(const char* what) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("hv-" + std::string(what) + "-XXXXXX")).string();
  // mkstemp writes the chosen name into pattern and creates the file; only the name is kept, and
  // the child opens it anew.
  const int fd = mkstemp(pattern.data());
  if (fd >= 0) close(fd);
  return std::filesystem::path(pattern);
}

}  // namespace

RunningProcess::RunningProcess(const std::vector<std::string>& argv,
                               const std::filesystem::path& workDir,
                               const std::map<std::string, std::string>& extraEnv,
                               bool closedOutput) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // An inherited variable that extraEnv also names is left out, so the child sees one value for
    // it.
    if (!extraEnv.count(kv.substr(0, kv.find('=')))) env.push_back(kv);
  }
  for (auto& [k, v] : extraEnv) env.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  // These pointers reach into the strings of env, so env must be complete before this loop and
  // stay unchanged until the spawn.
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int orphaned[2] = {-1, -1};
  // O_CLOEXEC closes the child's original pipe ends at exec, while the copies that dup2 puts on 1
  // and 2 stay open. If no pipe can be made, output goes to the files instead.
  if (closedOutput && pipe2(orphaned, O_CLOEXEC) == 0) {
    close(orphaned[0]);  // the reader is gone before the program starts
    posix_spawn_file_actions_adddup2(&actions, orphaned[1], 1);
    posix_spawn_file_actions_adddup2(&actions, orphaned[1], 2);
  } else {
    outFile_ = Scratch("stdout");
    errFile_ = Scratch("stderr");
    posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  // Started as from a shell: no signal blocked, and none ignored that this
  // test process ignores (the demo site's library ignores SIGPIPE).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawn makes no PATH search, so argv[0] must be a path, and it returns its error number
  // instead of setting errno.
  const int rc = posix_spawn(&pid, cargv[0], &actions, &attributes, cargv.data(), cenv.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (orphaned[1] >= 0) close(orphaned[1]);
  if (rc == 0) pid_ = pid;
}

RunningProcess::~RunningProcess() {
  // Once a child is reaped the system may give its pid to another process, so it must not be
  // signalled any more.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  if (!outFile_.empty()) std::filesystem::remove(outFile_, ec);
  if (!errFile_.empty()) std::filesystem::remove(errFile_, ec);
}

std::string RunningProcess::OutputSoFar() const {
  return outFile_.empty() ? std::string() : ReadFile(outFile_);
}

std::string RunningProcess::ErrorSoFar() const {
  return errFile_.empty() ? std::string() : ReadFile(errFile_);
}

bool RunningProcess::Signal(int signal) const {
  return pid_ > 0 && !reaped_ && kill(pid_, signal) == 0;
}

bool RunningProcess::Ended() {
  if (pid_ <= 0 || reaped_) return true;
  // WNOHANG makes waitpid return 0 while the child runs. A child can be reaped only once, so its
  // status is kept in status_ for a later Wait.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

ProcessResult RunningProcess::Wait(std::chrono::seconds limit) {
  ProcessResult result;
  if (pid_ <= 0) {
    result.err = "spawn failed";
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Ended()) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      kill(pid_, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait only collects the child and leaves no
      // zombie.
      waitpid(pid_, &status_, 0);
      reaped_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal keeps exitCode at -1 as well; timedOut tells the two apart.
  if (!result.timedOut && WIFEXITED(status_)) result.exitCode = WEXITSTATUS(status_);
  if (!outFile_.empty()) result.out = ReadFile(outFile_);
  result.err = ErrorSoFar();
  return result;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                         const std::map<std::string, std::string>& extraEnv,
                         std::chrono::seconds limit) {
  // The temporary lives until the result has been built, and only then does its destructor delete
  // the output files.
  return RunningProcess(argv, workDir, extraEnv).Wait(limit);
}

std::filesystem::path BinaryDir() {
  const char* dir = std::getenv("HARVESTER_TEST_BIN_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

}  // namespace fakes
