// Runs a program to its end for an end-to-end test: its own working folder,
// environment additions, captured output, and a time limit after which it is
// killed (a hung run fails the test instead of hanging it).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fakes {

struct ProcessResult {
  int exitCode = -1;  // -1 when it was killed or did not start
  bool timedOut = false;
  std::string out;
  std::string err;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                         const std::map<std::string, std::string>& extraEnv,
                         std::chrono::seconds limit = std::chrono::seconds(240));

// A program started and left running, for a test that acts on it meanwhile
// (signals it, reads what it has said so far). Killed if still running when
// the object goes.
class RunningProcess {
 public:
  // `closedOutput`: its standard output and error are pipes whose reader has
  // already gone, as when piped into a program that ended early.
  RunningProcess(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                 const std::map<std::string, std::string>& extraEnv, bool closedOutput = false);
  ~RunningProcess();
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  // -1 when it did not start.
  pid_t pid() const { return pid_; }
  // Its standard output and error so far (empty with closedOutput).
  std::string OutputSoFar() const;
  std::string ErrorSoFar() const;
  // False once it has ended or when the system refused.
  bool Signal(int signal) const;
  // True once it has ended (or never started); never waits.
  bool Ended();
  // Waits for its end, up to `limit`; then it is killed and timedOut set.
  ProcessResult Wait(std::chrono::seconds limit);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::filesystem::path outFile_, errFile_;
};

// The built binaries' folder (set by CMake for every test).
std::filesystem::path BinaryDir();

}  // namespace fakes
