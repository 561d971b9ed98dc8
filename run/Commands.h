// The program's commands: `run` (headless search) and `demo` (the bundled demo
// site and a headless search against it).
#pragma once

#include <string>
#include <vector>

namespace run {

int RunCommand(const std::vector<std::string>& args);
int DemoCommand(const std::vector<std::string>& args);

}  // namespace run
