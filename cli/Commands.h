// The program's commands: `run` (headless search), `demo` (the bundled demo
// site and a headless search against it), `report` (an archive's runs as one
// HTML file) and `--version`.
#pragma once

#include <string>
#include <vector>

namespace run {

int RunCommand(const std::vector<std::string>& args);
int DemoCommand(const std::vector<std::string>& args);
int ReportCommand(const std::vector<std::string>& args);
int VersionCommand();

}  // namespace run
