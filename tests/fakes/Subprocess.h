// Runs a program to its end for an end-to-end test: its own working folder,
// environment additions, captured output, and a time limit after which it is
// killed (a hung run fails the test instead of hanging it).
#pragma once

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

// The built binaries' folder (set by CMake for every test).
std::filesystem::path BinaryDir();

}  // namespace fakes
