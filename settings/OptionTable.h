// The options of the command line, each described once: its flag, its config
// key and environment variable, its default, its help, and how its text is
// parsed. The loader, `--help` and `harvester demo` all read this table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Options.h"

namespace run {

// Where a parser puts what it read.
struct OptionTarget {
  RunOptions& options;
  FileReader readFile;
  // Set by a parser whose refusal has more to say than what the option takes.
  std::string refusal;
};

// Turns an option's text into part of the options; false refuses the text.
using OptionParser = bool (*)(const std::string& value, OptionTarget& into);

struct Option {
  std::string_view flag = {};       // "--site"
  std::string_view alias = {};      // "-h"; empty: none
  std::string_view argument = {};   // "URL" in help; empty: a switch, which takes no value
  std::string_view configKey = {};  // empty: not read from the config file
  std::string_view variable = {};   // empty: not read from the environment
  std::string_view help = {};
  // Not given anywhere: the run cannot start, and this names what is missing.
  std::string_view required = {};
  std::string_view defaultValue = {};  // as it would be given; empty: none worth showing
  std::string_view defaultNote = {};   // said of the default in help ("no limit")
  std::string_view takes = {};         // what a refused value is told the option takes
  OptionParser parse = nullptr;
  // For an option that may be given again and again: empties its list. The
  // flags start their list afresh instead of adding to the config file's.
  void (*clearList)(RunOptions&) = nullptr;
};

// Every option of `harvester run` (and of the window), in help order.
std::span<const Option> RunOptionTable();
// The options of `harvester demo`, a few of the same.
std::span<const Option> DemoOptionTable();
// The options of `harvester report`.
std::span<const Option> ReportOptionTable();
const Option* FindOption(std::span<const Option> table, std::string_view flag);

// Gives `option` the text `value`: nothing when taken, else what the operator
// is told (which names the option).
std::optional<std::string> ApplyOption(const Option& option, const std::string& value,
                                       RunOptions& options, FileReader readFile);

// A set of options on one command's line.
struct FlagSet {
  std::span<const Option> options;
  std::string_view command;      // "harvester run", named in every refusal
  std::string_view unknownNoun;  // "option", "demo option"
};

// Applies the flags of `args`, given as "--name value" or "--name=value", in
// order over what `options` already holds. Returns the first refusal.
std::optional<SettingsError> ApplyFlags(const std::vector<std::string>& args, const FlagSet& flags,
                                        RunOptions& options, FileReader readFile);

// The first argument that looks like a flag ("--…") and is none of `table`'s
// nor named in `alsoKnown` (without its dashes). The password flag is not
// unknown: the loader refuses it in its own words.
std::optional<std::string> UnknownFlag(const std::vector<std::string>& args,
                                       std::span<const Option> table,
                                       std::span<const std::string_view> alsoKnown = {});

// One help line per option: flag, argument, help, default or "required", and
// with `withSources` the variable and config key that stand in for the flag.
std::string OptionHelp(std::span<const Option> table, bool withSources);

}  // namespace run
