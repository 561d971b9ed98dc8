// What `harvester` says before it opens a window or starts a command: its
// help, its version, and why it will not start (an unknown option, no display).
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Options.h"

namespace run {

// One way to start the program: `harvester --help` and the manual page list
// these.
struct ProgramCommand {
  std::string_view words;    // after "harvester": "run", "--version"; empty: the window
  std::string_view summary;  // what it does, in a few words
  bool ownHelp = false;      // has a --help of its own
};
std::span<const ProgramCommand> ProgramCommands();

// `harvester --help`.
std::string ProgramUsage();

// `harvester --version`: the version, and the browser a run would drive with
// what it says of itself, asked for at most `browserLimit`.
std::string VersionText(const Environment& environment,
                        const std::optional<std::string>& configText,
                        std::chrono::milliseconds browserLimit);

// Why the window's command line is a usage error: an option that neither
// `harvester run` nor the window toolkit knows. Nothing when there is none.
std::optional<std::string> WindowArgumentProblem(const std::vector<std::string>& args);

// Why the window cannot open here: no display to draw on, and no window
// platform that needs none. Nothing when it can.
std::optional<std::string> NoDisplayProblem(const Environment& environment,
                                            const std::vector<std::string>& args);

// Why the window did not open on the display the environment names, which
// could not be opened; `platformSays` is the window platform's own reason
// (may be empty).
std::string DisplayCannotOpen(const Environment& environment, const std::string& platformSays);

}  // namespace run
