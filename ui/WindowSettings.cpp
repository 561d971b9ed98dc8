/*
 * Turns command line, environment and config file into what the window starts with, or into the
 * reason it does not start. LoadWindowSettings fills the options and settles the password last;
 * WindowOptionsFor then splits them into form, snapshot and run parts. An error from loading goes
 * to RefuseStart, which chooses between one line and a box.
 */
#include "ui/WindowSettings.h"

#include "keyword/WindowlessForm.h"
#include "summary/ExitCodes.h"

namespace ui {

WindowOptions WindowOptionsFor(run::RunOptions options, std::function<std::tm()> utcNow) {
  WindowOptions window;
  window.settings = run::FormSettings(options);
  if (options.snapshotDir.empty()) options.snapshotDir = run::DefaultSnapshotRoot();
  window.snapshots = SnapshotOptions{options.snapshotDir, std::move(utcNow)};
  // Cleared only after FormSettings has read the options, and before they move into window.run, so
  // the run options carry no password.
  options.password.clear();
  window.run = std::move(options);
  return window;
}

std::optional<run::SettingsError> LoadWindowSettings(const std::vector<std::string>& args,
                                                     const run::Environment& environment,
                                                     run::PasswordSource& askPassword,
                                                     run::RunOptions& options,
                                                     std::vector<std::string>& warnings) {
  run::SettingsInput input{.args = args, .environment = environment};
  input.configText = run::ReadConfigFile(environment, input.configProblem);
  run::LoadedSettings loaded = run::LoadRunOptions(input);
  // Options and warnings are handed over even when loading failed, so the caller can still show
  // the warnings.
  options = std::move(loaded.options);
  warnings.insert(warnings.end(), loaded.warnings.begin(), loaded.warnings.end());
  if (loaded.error) return loaded.error;
  return run::ResolvePassword(options, environment, askPassword, kNoPasswordGiven);
}

StartRefusal RefuseStart(const run::SettingsError& error, const run::Environment& environment) {
  // A declined password is recognised by its text, the same constant that LoadWindowSettings
  // passes to ResolvePassword.
  if (error.message == kNoPasswordGiven) {
    return StartRefusal{"harvester: " + error.message, false, run::kExitUsage};
  }
  return StartRefusal{SettingsProblemText(error, environment), true, 0};
}

std::string SettingsProblemText(const run::SettingsError& error,
                                const run::Environment& environment) {
  return "harvester cannot start: " + error.message +
         ".\n\nThe site address and the user id are read from the command line (--site URL, --user "
         "ID), from the environment (HARVESTER_SITE, HARVESTER_USER) or from the config file " +
         run::ConfigFilePath(environment).string() + " (lines \"site = URL\" and \"user = ID\").";
}

}  // namespace ui
