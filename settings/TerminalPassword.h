// The password asked for on the terminal, the typed characters not echoed.
#pragma once

#include "settings/Password.h"

namespace run {

// What `harvester run` says when it has no password and no terminal to ask on.
inline constexpr char kNoPasswordWithoutTerminal[] =
    "no password: set HARVESTER_PASSWORD, give --password-file FILE, or run on a terminal to be "
    "asked";

class TerminalPassword : public PasswordSource {
 public:
  // The prompt goes to standard error, the answer comes from standard input;
  // nothing when standard input is no terminal. A signal that ends the
  // program at the prompt (Ctrl-C) leaves the terminal echoing again.
  std::optional<std::string> Ask(const std::string& user, const std::string& site) override;
};

}  // namespace run
