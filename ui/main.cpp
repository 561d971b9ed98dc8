// harvester: the main window, or with a command the same run without one.
#include <iostream>
#include <string>
#include <vector>

#include "run/Commands.h"
#include "ui/MainWindow.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "run") return run::RunCommand({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "demo") return run::DemoCommand({args.begin() + 1, args.end()});
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << "usage: harvester                 the main window\n"
                 "       harvester run [options]   the search without a window (see harvester run "
                 "--help)\n"
                 "       harvester demo            the bundled demo site and a search against it\n";
    return 0;
  }
  return ui::RunWindow(argc, argv);
}
