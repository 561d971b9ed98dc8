// The command line of harvester-demo-site, each flag described once: its
// argument, default, variable and help, and how its value is read. The
// site's parser, its --help and its manual page all read this table, so none
// of them can know a flag the others do not.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "site/DemoSite.h"

namespace site {

// What the flags settle; the account's gaps are filled in afterwards from
// the environment or generated.
struct SiteCommandLine {
  DemoSiteOptions options;
  std::string passwordFile;
  bool help = false;

  SiteCommandLine() { options.accessLogPath = "/dev/stderr"; }
};

// Takes `value` for `flag` into `into`; false refuses it, with `why` saying
// what it must be where "bad option" does not say it all.
using SiteFlagParser = bool (*)(std::string_view flag, std::string_view value,
                                SiteCommandLine& into, std::string& why);

struct SiteFlag {
  std::string_view flag = {};      // "--port"
  std::string_view alias = {};     // "-h"; empty: none
  std::string_view argument = {};  // "N"; empty: a switch
  // Read when neither the flag nor its file gives the value; empty: none.
  std::string_view variable = {};
  std::string_view help = {};
  std::string_view defaultValue = {};  // as it would be given
  std::string_view defaultNote = {};   // what the default means ("any free port")
  bool repeatable = false;             // each use adds to what the ones before gave
  bool fault = false;                  // one of the fault modes
  SiteFlagParser parse = nullptr;
};

// Every flag, in help order: the site's own, then the fault modes.
std::span<const SiteFlag> SiteFlagTable();
const SiteFlag* FindSiteFlag(std::string_view name);

// What the fault modes have in common, and what happens to an account not
// given; said by --help and the manual page alike.
inline constexpr std::string_view kFaultModesNote =
    "Fault modes, for trying the tool against a misbehaving site (result pages are counted from "
    "the site's start, the first one served being page 1):";
inline constexpr std::string_view kAccountNote = "Without an account one is generated and printed.";

// `harvester-demo-site --help`.
std::string SiteUsage();

// Reads `args` (without the program's name) into `into`, in order: nothing
// when every flag was taken (or --help was met), else the one line that says
// which was not.
std::optional<std::string> ReadSiteFlags(const std::vector<std::string>& args,
                                         SiteCommandLine& into);

}  // namespace site
