// harvester: the main window, or with a command the same run without one.
#include <iostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/FrontDoor.h"
#include "run/HeadlessRun.h"
#include "ui/MainWindow.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "run") return run::RunCommand({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "demo") return run::DemoCommand({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "report") {
    return run::ReportCommand({args.begin() + 1, args.end()});
  }
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << run::ProgramUsage();
    return run::kExitOk;
  }
  if (!args.empty() && args[0] == "--version") return run::VersionCommand();
  // Said here, in one line, before the window toolkit would abort on it.
  std::optional<std::string> problem = run::WindowArgumentProblem(args);
  if (!problem) problem = run::NoDisplayProblem(run::CurrentEnvironment(), args);
  if (problem) {
    std::cerr << "harvester: " << *problem << "\n";
    return run::kExitUsage;
  }
  return ui::RunWindow(argc, argv);
}
