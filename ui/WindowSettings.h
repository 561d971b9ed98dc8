// The window's settings: the site and the account as `harvester run` reads
// them (flags, environment, config file), except that a password that is
// neither in the environment nor in a password file is asked for in a masked
// dialog instead of on the terminal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/Options.h"
#include "settings/Password.h"

namespace ui {

// What the window says when the password was asked for and not given.
inline constexpr char kNoPasswordGiven[] =
    "no password was given: type it when asked, or set HARVESTER_PASSWORD, or name a file that "
    "only you can read with --password-file FILE (or password-file = in the config file)";

// `askPassword` is asked only when neither HARVESTER_PASSWORD nor a password
// file gives the password, and only once everything else is settled.
std::optional<run::SettingsError> LoadWindowSettings(const std::vector<std::string>& args,
                                                     const run::Environment& environment,
                                                     run::PasswordSource& askPassword,
                                                     run::RunOptions& options,
                                                     std::vector<std::string>& warnings);

// The text of the box shown when the window cannot start for its settings.
std::string SettingsProblemText(const run::SettingsError& error,
                                const run::Environment& environment);

}  // namespace ui
