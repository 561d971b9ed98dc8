/*
 * Turns command-line arguments into RunOptions, answers a help request or a usage error early, and
 * otherwise hands the options to RunHeadless or MakeReport, whose exit code becomes the command's
 * own. RunCommand and DemoCommand depend on their order of steps: the core dump guard comes before
 * a password exists, StopSignals before the run's or the demo site's threads, and the
 * QCoreApplication just before the run. Errors and warnings go to stderr; stdout carries help, the
 * version and the demo's result paths.
 */
#include "cli/Commands.h"

#include <QCoreApplication>
#include <filesystem>
#include <iostream>

#include "browser/cdp/ChromiumHost.h"
#include "browser/webdriver/OpenSessions.h"
#include "browser/webdriver/SessionKeeper.h"
#include "cli/FrontDoor.h"
#include "report/ReportJob.h"
#include "run/HeadlessRun.h"
#include "settings/FileClash.h"
#include "settings/OptionTable.h"
#include "settings/TerminalPassword.h"
#include "signals/StopSignals.h"
#include "site/DemoSite.h"
#include "util/CoreDumps.h"
#include "util/ResultFile.h"

namespace run {

namespace {

// Before anything reads the password.
bool ProtectSecrets() {
  // A failure here ends the command: RunCommand and DemoCommand both return kExitFailed rather
  // than go on to handle a password.
  std::string error;
  if (util::KeepSecretsOutOfCoreDumps(error)) return true;
  std::cerr << "harvester: " << error << "; not started\n";
  return false;
}

// The synopsis names the options that take an argument, as " [--flag ARG]"; a plain switch is left
// to the option list below it.
std::string DemoUsage() {
  std::string usage = "usage: harvester demo";
  for (const Option& o : DemoOptionTable())
    if (!o.argument.empty())
      usage += " [" + std::string(o.flag) + " " + std::string(o.argument) + "]";
  return usage +
         "\nStarts the bundled demo site on a free loopback port with a fresh account and runs "
         "the\nsearch for \"" +
         std::string(kDefaultKeyword) +
         "\" against it without a window. Result.txt goes to the current\n"
         "directory, the snapshots to the program folder (the current directory when the program\n"
         "is installed in a bin folder).\n\noptions:\n" +
         OptionHelp(DemoOptionTable(), false);
}

std::string ReportUsage() {
  return "usage: harvester report --archive FILE --out FILE.html [--run N | --since DATE] "
         "[--pdf FILE.pdf]\n"
         "Writes the runs recorded in an archive (harvester run --archive FILE) as one HTML file:\n"
         "the summary, then per keyword its rows, the new ones first, each beside its picture.\n"
         "Without --run or --since: the last run.\n\noptions:\n" +
         OptionHelp(ReportOptionTable(), false);
}

}  // namespace

int RunCommand(const std::vector<std::string>& args) {
  if (!ProtectSecrets()) return kExitFailed;
  const Environment environment = CurrentEnvironment();
  SettingsInput input{.args = args, .environment = environment};
  // ReadConfigFile reports through input.configProblem, so it has to run before LoadRunOptions
  // looks at the input.
  input.configText = ReadConfigFile(environment, input.configProblem);
  LoadedSettings loaded = LoadRunOptions(input);
  // Printed before help and errors are looked at, so the warnings show even when the command ends
  // right after.
  for (auto& w : loaded.warnings) std::cerr << "harvester: warning: " << w << "\n";
  RunOptions& options = loaded.options;
  // Tested before loaded.error: a request for help is answered with kExitOk even when loading the
  // settings also failed.
  if (options.help) {
    std::cout << RunUsage();
    return kExitOk;
  }
  if (loaded.error) {
    std::cerr << "harvester: " << loaded.error->message << "\n";
    return kExitUsage;
  }
  // Forked while this process has no thread and has read no password; it
  // goes with the process.
  if (!options.webdriver.empty()) {
    std::string error;
    if (auto keeper = browser::webdriver::SessionKeeper::Start(error)) {
      // The process-wide OpenSessions takes ownership of the keeper. Without a keeper the run
      // still goes ahead, with the warning below.
      browser::webdriver::OpenSessions::Process().KeepWith(std::move(keeper));
    } else {
      std::cerr << "harvester: warning: " << error
                << "; a run killed outright would leave its sessions to the server's time-out\n";
    }
  }
  TerminalPassword terminal;
  if (auto error = ResolvePassword(options, environment, terminal, kNoPasswordWithoutTerminal)) {
    std::cerr << "harvester: " << error->message << "\n";
    // Unlike the settings error above, a missing password also gets the summary of a run that did
    // not start.
    SummarizeRunNotStarted(options, kExitUsage, error->message, std::cerr);
    return kExitUsage;
  }
  // After the prompt, which a Ctrl-C still ends as before; before any thread.
  StopSignals stop;
  // QCoreApplication keeps references to argc and argv, so both stay in this frame until
  // RunHeadless has returned. Qt sees the program name alone; the real arguments were parsed
  // above.
  int argc = 1;
  char name[] = "harvester";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  return RunHeadless(options, browser::cdp::StartChromium, std::cerr, &stop,
                     browser::cdp::StartChromiumContexts)
      .exitCode;
}

int DemoCommand(const std::vector<std::string>& args) {
  if (!ProtectSecrets()) return kExitFailed;
  RunOptions options;
  const FlagSet flags{DemoOptionTable(), "harvester demo", "demo option"};
  // The flags are the one source of settings here: neither the environment nor the config file is
  // consulted, and no password is asked for.
  if (auto error = ApplyFlags(args, flags, options, ReadWholeFile)) {
    std::cerr << "harvester: " << error->message << "\n";
    return kExitUsage;
  }
  if (options.help) {
    std::cout << DemoUsage();
    return kExitOk;
  }

  StopSignals stop;  // before the demo site's threads
  // The same account goes to the site and, further down, into the run's options, so that the login
  // matches.
  auto [user, password] = site::DemoSite::GenerateAccount();
  site::DemoSiteOptions siteOptions;
  siteOptions.userId = user;
  siteOptions.password = password;
  // Lives until this function returns, so the site outlasts the run made against it. Its address
  // is asked for after Start() has succeeded.
  site::DemoSite demo(siteOptions);
  if (!demo.Start()) {
    std::cerr << "harvester: the demo site could not start: " << demo.error() << "\n";
    return kExitFailed;
  }
  const std::string keyword(kDefaultKeyword);
  // Assigned after ApplyFlags, so the site, account and keyword of the demo replace whatever the
  // options held.
  options.site = demo.rootUrl();
  options.user = user;
  options.password = password;
  options.keywords = {keyword};
  std::cerr << "demo site at " << options.site << ", searching for " << keyword << "\n";

  int argc = 1;
  char name[] = "harvester";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  RunReport report = RunHeadless(options, browser::cdp::StartChromium, std::cerr, &stop,
                                 browser::cdp::StartChromiumContexts);
  // With an error_code, current_path returns an empty path on failure instead of throwing; the
  // line then shows the bare file name.
  std::error_code ec;
  std::cout << "Result.txt: "
            << (std::filesystem::current_path(ec) / util::kResultFileName).string() << "\n"
            << "snapshots: " << (SnapshotRootOf(options) / keyword).string() << "/\n";
  return report.exitCode;
}

int ReportCommand(const std::vector<std::string>& args) {
  RunOptions options;
  const FlagSet flags{ReportOptionTable(), "harvester report", "report option"};
  if (auto error = ApplyFlags(args, flags, options, ReadWholeFile)) {
    std::cerr << "harvester: " << error->message << "\n";
    return kExitUsage;
  }
  if (options.help) {
    std::cout << ReportUsage();
    return kExitOk;
  }
  // The archive the runs record in, and the browser they drive, unless named.
  const Environment environment = CurrentEnvironment();
  // The argument list stays empty because the report's flags were applied above; what is layered
  // here is the environment and the config file.
  SettingsInput input{{}, environment};
  input.configText = ReadConfigFile(environment, input.configProblem);
  // Checked even when the flags name both archive and browser, so an unreadable config file stops
  // the report in any case.
  if (!input.configProblem.empty()) {
    std::cerr << "harvester: " << input.configProblem << "\n";
    return kExitUsage;
  }
  const RunOptions configured = LoadOptionLayers(input).options;
  // Fills in what the flags left empty, so a flag wins over the configured value. This comes
  // before the clash check, which thereby covers a configured archive too.
  if (options.archive.empty()) options.archive = configured.archive;
  if (options.browser.empty()) options.browser = configured.browser;
  // Before the archive is opened: a report written over it would leave
  // nothing to report on.
  if (const auto clash = FindFileClash(FilesOfReport(options))) {
    std::cerr << "harvester: " << clash->message << "\n";
    return kExitUsage;
  }
  return report::MakeReport(options, std::cerr);
}

// Ends with kExitOk even when no browser is found or it does not answer; VersionText puts that
// into the text.
int VersionCommand() {
  const Environment environment = CurrentEnvironment();
  // A config file that cannot be read names no browser; the run says why.
  std::string unread;
  std::cout << VersionText(environment, ReadConfigFile(environment, unread),
                           std::chrono::seconds(5));
  return kExitOk;
}

}  // namespace run
