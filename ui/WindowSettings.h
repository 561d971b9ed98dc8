// The window's settings: the site and the account as `harvester run` reads
// them (flags, environment, config file), except that a password that is
// neither in the environment nor in a password file is asked for in a masked
// dialog instead of on the terminal. The window's searches then run with the
// same options as `harvester run`'s keywords.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "form/Tmain.h"
#include "settings/Options.h"
#include "settings/Password.h"

namespace ui {

// What the window says when the password was asked for and not given.
inline constexpr char kNoPasswordGiven[] =
    "no password was given: the password dialog was closed without one; type it when asked, or "
    "set HARVESTER_PASSWORD, or name a file that only you can read with --password-file FILE (or "
    "password-file = in the config file)";

struct WindowOptions {
  // What `harvester run` would search with (retries, page time-out, exports,
  // the browser, ...); never the password.
  run::RunOptions run;
  // The form's: the site, the account, the wait between two steps.
  Settings settings;
  SnapshotOptions snapshots;
};

// The window's options from the settings as loaded; the password goes to the
// form only. Snapshots go under --snapshot-dir, else run::DefaultSnapshotRoot().
WindowOptions WindowOptionsFor(run::RunOptions options, std::function<std::tm()> utcNow);

// `askPassword` is asked only when neither HARVESTER_PASSWORD nor a password
// file gives the password, and only once everything else is settled.
std::optional<run::SettingsError> LoadWindowSettings(const std::vector<std::string>& args,
                                                     const run::Environment& environment,
                                                     run::PasswordSource& askPassword,
                                                     run::RunOptions& options,
                                                     std::vector<std::string>& warnings);

// How the window refuses to open for its settings: a settings problem in a
// box (the operator may not have started it from a terminal), a password the
// operator declined to give in one line, as the operator already knows why.
struct StartRefusal {
  std::string text;
  bool box = false;
  int exitCode = 0;
};
StartRefusal RefuseStart(const run::SettingsError& error, const run::Environment& environment);

// The text of the box shown when the window cannot start for its settings.
std::string SettingsProblemText(const run::SettingsError& error,
                                const run::Environment& environment);

}  // namespace ui
