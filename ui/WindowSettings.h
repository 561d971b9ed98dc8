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

#include "ui/core/RunSettings.h"

namespace app {

// Asks the operator for the password; nothing when the operator declined.
using PasswordPrompt = std::function<std::optional<std::string>(const std::string& prompt)>;

std::optional<SettingsError> LoadWindowSettings(
    const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
    const PasswordPrompt& askPassword, RunOptions& options, std::vector<std::string>& warnings);

// The text of the box shown when the window cannot start for its settings.
std::string SettingsProblemText(const SettingsError& error,
                                const std::map<std::string, std::string>& environment);

}  // namespace app
