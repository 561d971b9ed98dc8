// The password of a run, settled after the other settings: from
// HARVESTER_PASSWORD, else from the password file, else from whoever the
// password source asks (the terminal, the window's dialog). It never comes
// from a flag or the config file, and no message ever shows it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "settings/Options.h"

namespace run {

// The variable that may hold the password; the other settings' variables are
// in the option table.
inline constexpr char kPasswordVariable[] = "HARVESTER_PASSWORD";

// Asks the operator for the password, masked.
class PasswordSource {
 public:
  virtual ~PasswordSource() = default;
  // What the operator typed for `user` at `site`; nothing when there was no
  // one to ask or the operator declined.
  virtual std::optional<std::string> Ask(const std::string& user, const std::string& site) = 0;
};

// Sets options.password. `unanswered` is the error when the source gives
// nothing: each front end knows how else the password can be given.
std::optional<SettingsError> ResolvePassword(RunOptions& options, const Environment& environment,
                                             PasswordSource& source, const std::string& unanswered);

// The password file as `harvester run` and the window explain its refusal.
std::optional<SettingsError> ReadPasswordFile(const std::filesystem::path& file,
                                              std::string& password);

}  // namespace run
