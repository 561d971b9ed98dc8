/*
 * Composes the program's help and version texts and decides whether the window may open.
 * ProgramCommands is the shared list of ways to start, from which the usage text is laid out. The
 * window checks return a message when there is a problem and nothing otherwise, and they read the
 * environment from the map they are given, not from the process. Reporting and exit codes are left
 * to the caller.
 */
#include "cli/FrontDoor.h"

#include <array>
#include <string_view>

#include "browser/cdp/BrowserVersion.h"
#include "browser/cdp/Endpoint.h"
#include "browser/cdp/Launcher.h"
#include "settings/OptionTable.h"
#include "util/Version.h"

namespace run {
namespace {

// The window toolkit's own options (given with one dash or two), which it
// takes out of the command line before the window reads its settings.
constexpr std::array<std::string_view, 16> kToolkitOptions = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",   "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "reverse",       "session",  "style",
    "stylesheet",  "widgetcount",        "display",       "geometry", "name",
    "title"};

// Window platforms that draw without a display server.
constexpr std::array<std::string_view, 7> kPlatformsWithoutDisplay = {
    "offscreen", "minimal", "minimalegl", "eglfs", "linuxfb", "vnc", "vkkhrdisplay"};

// An unset variable and one set to nothing read alike, as an empty string, so callers test for
// empty and nothing else.
std::string Variable(const Environment& environment, const char* name) {
  const auto it = environment.find(name);
  return it == environment.end() ? std::string() : it->second;
}

// "xcb;offscreen:fontengine=freetype": any of the platforms named will do.
bool NeedsNoDisplay(std::string_view platforms) {
  // Each turn takes the name before the next ';' and cuts it at its ':'. For
  // "xcb;offscreen:fontengine=freetype" the first turn compares "xcb", the second "offscreen",
  // which matches. Without a further ';' the whole rest is removed, which ends the loop; an empty
  // string needs no turn and gives false.
  while (!platforms.empty()) {
    const std::size_t end = platforms.find(';');
    std::string_view name = platforms.substr(0, end);
    name = name.substr(0, name.find(':'));
    for (std::string_view headless : kPlatformsWithoutDisplay)
      if (name == headless) return true;
    platforms.remove_prefix(end == std::string_view::npos ? platforms.size() : end + 1);
  }
  return false;
}

}  // namespace

// The array is static, so the span stays valid after the return. Order matters: the usage text and
// the manual list the entries as they stand here, and the manual takes words that begin with "-"
// for options, not commands.
std::span<const ProgramCommand> ProgramCommands() {
  static constexpr ProgramCommand kCommands[] = {
      {"", "the main window"},
      {"run", "the search without a window", true},
      {"demo", "the bundled demo site and a search against it"},
      {"report", "an archive's runs as one HTML file", true},
      {"--help", "this help"},
      {"--version", "the version, and the browser a run would drive"},
  };
  return kCommands;
}

std::string ProgramUsage() {
  std::string usage;
  for (const ProgramCommand& c : ProgramCommands()) {
    // Both beginnings are 16 characters wide, which keeps the commands in one column under
    // "usage:".
    std::string line = usage.empty() ? "usage: harvester" : "       harvester";
    if (!c.words.empty()) line += " " + std::string(c.words);
    if (c.ownHelp) line += " [options]";
    // Pads to a common column: the line for run has 30 characters and gets four spaces, then the
    // one before the summary. The test keeps resize from cutting a longer line.
    if (line.size() < 34) line.resize(34, ' ');
    usage += line + " " + std::string(c.summary);
    if (c.ownHelp) usage += " (see harvester " + std::string(c.words) + " --help)";
    usage += "\n";
  }
  return usage +
         "\nThe window reads its settings as harvester run does (--site, --user, --password-file,\n"
         "...); it needs a display, harvester run does not.\n";
}

std::string VersionText(const Environment& environment,
                        const std::optional<std::string>& configText,
                        std::chrono::milliseconds browserLimit) {
  std::string text = "harvester " + std::string(util::HarvesterVersion()) + "\n";
  // Whatever else is wrong with the settings, the browser they name is shown.
  const RunOptions options = LoadOptionLayers({{}, environment, configText}).options;
  // A browser reached through an endpoint has no local binary to ask, so this returns before the
  // path is resolved. The endpoint passes through RedactEndpoint before it is shown.
  if (!options.browserEndpoint.empty())
    return text + "browser: elsewhere, at " +
           browser::cdp::RedactEndpoint(options.browserEndpoint) + "\n";
  std::string error;
  const std::string binary = browser::cdp::ResolveBrowserPath(options.browser.string(), error);
  // An empty path means that no browser was found; the reason takes the place of its version.
  if (binary.empty()) return text + "browser: " + error + "\n";
  const std::optional<std::string> version = browser::cdp::AskBrowserVersion(binary, browserLimit);
  // The limit is told in whole seconds: 5000 ms reads as "5 s", and less than one second would
  // read as "0 s".
  if (!version)
    return text + "browser: " + binary + " (it did not tell its version within " +
           std::to_string(browserLimit.count() / 1000) + " s)\n";
  return text + "browser: " + binary + ", " + *version + "\n";
}

std::optional<std::string> WindowArgumentProblem(const std::vector<std::string>& args) {
  if (auto unknown = UnknownFlag(args, RunOptionTable(), kToolkitOptions))
    return "unknown option " + *unknown + "; see harvester --help";
  return std::nullopt;
}

std::optional<std::string> NoDisplayProblem(const Environment& environment,
                                            const std::vector<std::string>& args) {
  std::string platform = Variable(environment, "QT_QPA_PLATFORM");
  // The last -platform or --platform with a value replaces QT_QPA_PLATFORM. The bound i + 1 keeps
  // args[i + 1] in range, also for an empty list, and passes over an option at the very end that
  // has no value.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-platform" || args[i] == "--platform") platform = args[i + 1];
  // Decided before the display variables, so a platform such as "offscreen" passes with neither of
  // them set.
  if (NeedsNoDisplay(platform)) return std::nullopt;
  if (!Variable(environment, "DISPLAY").empty() ||
      !Variable(environment, "WAYLAND_DISPLAY").empty())
    return std::nullopt;
  return "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
         "harvester run works without one, see harvester run --help";
}

// DISPLAY is named in preference to WAYLAND_DISPLAY when both are set; with neither, the text says
// just "the display". With DISPLAY=:0 and no reason given it begins "the window cannot open: the
// display :0 cannot be opened; check DISPLAY".
std::string DisplayCannotOpen(const Environment& environment, const std::string& platformSays) {
  std::string display = "the display";
  if (const std::string x = Variable(environment, "DISPLAY"); !x.empty()) {
    display += " " + x;
  } else if (const std::string wayland = Variable(environment, "WAYLAND_DISPLAY");
             !wayland.empty()) {
    display += " " + wayland;
  }
  return "the window cannot open: " + display + " cannot be opened" +
         (platformSays.empty() ? "" : " (" + platformSays + ")") +
         "; check DISPLAY and that the display server runs and lets you in, or use harvester "
         "run, which needs no display";
}

}  // namespace run
