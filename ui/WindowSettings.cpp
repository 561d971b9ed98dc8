#include "ui/WindowSettings.h"

namespace ui {

std::optional<run::SettingsError> LoadWindowSettings(
    const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
    const PasswordPrompt& askPassword, run::RunOptions& options,
    std::vector<std::string>& warnings) {
  // The shared loader's last resort is a prompt on the terminal, which a
  // window must never fall back to (the terminal may not even be seen). It is
  // given a stand-in password so that it settles everything else; the
  // password itself is settled below.
  const auto given = environment.find("HARVESTER_PASSWORD");
  const bool inEnvironment = given != environment.end() && !given->second.empty();
  std::map<std::string, std::string> loaderEnvironment = environment;
  if (!inEnvironment) loaderEnvironment["HARVESTER_PASSWORD"] = "-";
  if (auto error = run::LoadRunOptions(args, loaderEnvironment, options, warnings)) return error;
  if (inEnvironment) return std::nullopt;

  options.password.clear();
  if (!options.passwordFile.empty())
    return run::ReadPasswordFile(options.passwordFile, options.password);
  std::optional<std::string> typed =
      askPassword ? askPassword("Password for " + options.user + " at " + options.site + ":")
                  : std::nullopt;
  if (!typed || typed->empty())
    return run::SettingsError{
        "no password was given: type it when asked, or set HARVESTER_PASSWORD, or name a file "
        "that only you can read with --password-file FILE (or password-file = in the config "
        "file)"};
  options.password = std::move(*typed);
  return std::nullopt;
}

std::string SettingsProblemText(const run::SettingsError& error,
                                const std::map<std::string, std::string>& environment) {
  return "harvester cannot start: " + error.message +
         ".\n\nThe site address and the user id are read from the command line (--site URL, --user "
         "ID), from the environment (HARVESTER_SITE, HARVESTER_USER) or from the config file " +
         run::ConfigFilePath(environment).string() + " (lines \"site = URL\" and \"user = ID\").";
}

}  // namespace ui
