/*
 * Takes each of the two commands from its arguments to an exit code. Both first keep secrets out
 * of core dumps, then fill one RunOptions, set up the stop signals and the Qt application, and
 * hand over to RunHeadless, which does the search. One reads its options from the arguments and
 * the environment; the other points them at a site it starts itself, with a generated account.
 */
#include "run/Commands.h"

#include <QCoreApplication>
#include <filesystem>
#include <iostream>

#include "browser/cdp/ChromiumHost.h"
#include "run/HeadlessRun.h"
#include "run/StopSignals.h"
#include "site/DemoSite.h"
#include "util/CoreDumps.h"

namespace run {

namespace {

// Before anything reads the password.
bool ProtectSecrets() {
  std::string error;
  if (util::KeepSecretsOutOfCoreDumps(error)) return true;
  std::cerr << "harvester: " << error << "; not started\n";
  return false;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args) {
  if (!ProtectSecrets()) return kExitFailed;
  RunOptions options;
  std::vector<std::string> warnings;
  auto error = LoadRunOptions(args, CurrentEnvironment(), options, warnings);
  for (auto& w : warnings) std::cerr << "harvester: warning: " << w << "\n";
  // Help is looked at before the error, so when both are set the usage is printed and the exit
  // code is 0.
  if (options.help) {
    std::cout << RunUsage();
    return kExitOk;
  }
  if (error) {
    std::cerr << "harvester: " << error->message << "\n";
    return kExitUsage;
  }
  // After the prompt, which a Ctrl-C still ends as before; before any thread.
  StopSignals stop;
  // QCoreApplication keeps referring to argc and argv, so they are locals that outlive it. With
  // argc at 1, Qt sees none of the command's own arguments.
  int argc = 1;
  char name[] = "harvester";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  return RunHeadless(options, browser::cdp::StartChromium, std::cerr, &stop).exitCode;
}

int DemoCommand(const std::vector<std::string>& args) {
  if (!ProtectSecrets()) return kExitFailed;
  RunOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option; false when it is missing, no number or negative. For
    // `--max-pages -3`, stoi gives -3 and the option is refused below; `a` still names
    // `--max-pages`, though `i` has moved on.
    auto next = [&](int& out) {
      if (i + 1 >= args.size()) return false;
      try {
        out = std::stoi(args[++i]);
        return out >= 0;
      } catch (...) {
        return false;
      }
    };
    if (a == "--max-pages" && next(options.maxPages)) continue;
    if (a == "--delay-ms" && next(options.delayMs)) continue;
    if (a == "--browser" && i + 1 < args.size()) {
      options.browser = args[++i];
      continue;
    }
    // Acted on where it stands: with `--foo --help` the loop has already ended at `--foo` with
    // kExitUsage.
    if (a == "--help" || a == "-h") {
      std::cout << "usage: harvester demo [--max-pages N] [--delay-ms N] [--browser PATH]\n"
                   "Starts the bundled demo site on a free loopback port with a fresh account and "
                   "runs the\n"
                   "search for \"\xEA\xBD\x83\xEB\x82\xA8\" against it without a window. "
                   "Result.txt goes to the current\n"
                   "directory, the snapshots to the program folder.\n";
      return kExitOk;
    }
    std::cerr << "harvester: unknown demo option " << a << "; see harvester demo --help\n";
    return kExitUsage;
  }

  StopSignals stop;  // before the demo site's threads
  auto [user, password] = site::DemoSite::GenerateAccount();
  site::DemoSiteOptions siteOptions;
  siteOptions.userId = user;
  siteOptions.password = password;
  site::DemoSite demo(siteOptions);
  if (!demo.Start()) {
    std::cerr << "harvester: the demo site could not start: " << demo.error() << "\n";
    return kExitFailed;
  }
  // Read only after Start has succeeded, as the site listens on a free port rather than a fixed
  // one.
  options.site = demo.rootUrl();
  options.user = user;
  options.password = password;
  options.keywords = {"\xEA\xBD\x83\xEB\x82\xA8"};
  std::cerr << "demo site at " << options.site << ", searching for \xEA\xBD\x83\xEB\x82\xA8\n";

  int argc = 1;
  char name[] = "harvester";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  RunReport report = RunHeadless(options, browser::cdp::StartChromium, std::cerr, &stop);
  // With an error code current_path does not throw; on failure it gives an empty path, and the
  // line shows just Result.txt.
  std::error_code ec;
  std::cout << "Result.txt: " << (std::filesystem::current_path(ec) / "Result.txt").string() << "\n"
            << "snapshots: " << (ProgramFolder() / "\xEA\xBD\x83\xEB\x82\xA8").string() << "/\n";
  return report.exitCode;
}

}  // namespace run
