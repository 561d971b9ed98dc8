// The window's settings: the site and the account as `harvester run` reads
// them (flags, environment, config file), except that a password that is
// neither in the environment nor in a password file is asked for in a masked
// dialog instead of on the terminal.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run/Options.h"

namespace ui {

// Asks the operator for the password; nothing when the operator declined.
using PasswordPrompt = std::function<std::optional<std::string>(const std::string& prompt)>;

std::optional<run::SettingsError> LoadWindowSettings(
    const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
    const PasswordPrompt& askPassword, run::RunOptions& options,
    std::vector<std::string>& warnings);

// The text of the box shown when the window cannot start for its settings.
std::string SettingsProblemText(const run::SettingsError& error,
                                const std::map<std::string, std::string>& environment);

}  // namespace ui
