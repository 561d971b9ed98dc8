/*
 * Settles options.password from the first source that offers one and turns each failure into a
 * SettingsError worded for the operator. ResolvePassword picks the source; ReadPasswordFile leaves
 * the checks to util::ReadPasswordFile and translates the problem it reports. Both return nothing
 * on success.
 */
#include "settings/Password.h"

#include <cstdio>
#include <cstring>

#include "util/PasswordFile.h"

namespace run {

std::optional<SettingsError> ReadPasswordFile(const std::filesystem::path& file,
                                              std::string& password) {
  using Problem = util::PasswordFileRead::Problem;
  util::PasswordFileRead read = util::ReadPasswordFile(file);
  const std::string name = "the password file " + file.string();
  switch (read.problem) {
    case Problem::kNone:
      // The only case that writes `password`; a refusal leaves the caller's string as it was.
      password = std::move(read.password);
      return std::nullopt;
    case Problem::kCannotOpen:
    case Problem::kCannotRead:
      return SettingsError{name + " cannot be read: " + std::strerror(read.errorNumber)};
    case Problem::kNotRegularFile:
      return SettingsError{name + " is not a regular file"};
    case Problem::kOtherOwner:
      return SettingsError{name + " belongs to another user; it must be your own"};
    case Problem::kReadableByOthers: {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", read.mode);
      return SettingsError{name + " can be read by others (mode " + mode + "); run: chmod 600 " +
                           file.string()};
    }
    case Problem::kEmpty:
      return SettingsError{name + " is empty"};
  }
  // Reached only when `problem` holds a value that no case lists.
  return SettingsError{name + " cannot be read"};
}

std::optional<SettingsError> ResolvePassword(RunOptions& options, const Environment& environment,
                                             PasswordSource& source,
                                             const std::string& unanswered) {
  // Cleared first, so that a failure below cannot leave an older password in the options.
  options.password.clear();
  // A variable set to the empty string counts as unset.
  if (auto it = environment.find(kPasswordVariable);
      it != environment.end() && !it->second.empty()) {
    options.password = it->second;
    return std::nullopt;
  }
  // A named file is final: if it is refused, its error is returned and nobody is asked.
  if (!options.passwordFile.empty())
    return ReadPasswordFile(options.passwordFile, options.password);
  std::optional<std::string> typed = source.Ask(options.user, options.site);
  if (!typed || typed->empty()) return SettingsError{unanswered};
  options.password = std::move(*typed);
  return std::nullopt;
}

}  // namespace run
