// The settings of a run: from flags, the environment and the config file
// (flags win over the environment, which wins over the file), and the
// password, which never comes from a flag and is never stored by the tool.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/Text.h"

namespace run {

struct RunOptions {
  std::string site;  // UTF-8 address of the home page
  std::string user;
  std::string password;                        // never printed
  std::vector<std::string> keywords;           // UTF-8, searched one after another
  std::vector<std::filesystem::path> exports;  // at most one .csv and one .jsonl
  std::filesystem::path passwordFile;
  std::filesystem::path snapshotDir;  // empty: the program folder
  std::filesystem::path browser;      // empty: the default Chromium
  // A browser elsewhere (ws://… or http://host:port) instead of a child of
  // ours; holds tokens at times, so it is only ever shown redacted.
  std::string browserEndpoint;
  int delayMs = 1000;
  int maxPages = 0;  // 0: no limit
  // How long one page may keep loading before the run gives up on the site.
  int pageTimeoutMs = 60000;
  // The largest message taken from the browser, in MB: a page whose reading
  // is larger ends its keyword instead of taking all the memory.
  int maxMessageMb = 64;
  int viewportWidth = 530;
  int viewportHeight = 634;
  text::Encoding encoding = text::Encoding::Cp949;
  bool verbose = false;
  bool help = false;
};

// A problem the operator has to fix before the run can start.
struct SettingsError {
  std::string message;
};

// One option of `harvester run`, for parsing and for --help.
struct OptionInfo {
  const char* name;
  const char* argument;  // nullptr for a switch
  const char* defaultText;
  const char* help;
};
const std::vector<OptionInfo>& RunOptionTable();
std::string RunUsage();

// Parses `harvester run` arguments over the environment and the config file.
// Warnings (unknown config keys) are appended to `warnings`.
std::optional<SettingsError> LoadRunOptions(const std::vector<std::string>& args,
                                            const std::map<std::string, std::string>& environment,
                                            RunOptions& options,
                                            std::vector<std::string>& warnings);

// The keywords of a keywords file (UTF-8, a byte-order mark allowed): one per
// line, spaces around it removed; blank lines and lines starting with "#"
// skipped; LF or CR LF line ends.
std::vector<std::string> ParseKeywordList(std::string_view content);

// The config file: $XDG_CONFIG_HOME/harvester/harvester.conf, else
// ~/.config/harvester/harvester.conf.
std::filesystem::path ConfigFilePath(const std::map<std::string, std::string>& environment);

// Reads a password file that only its owner can read; refuses any other.
std::optional<SettingsError> ReadPasswordFile(const std::filesystem::path& file,
                                              std::string& password);

// Asks for the password on the terminal without echo. False when there is no
// terminal to ask on.
bool PromptPassword(const std::string& prompt, std::string& password);

// The process environment as a map.
std::map<std::string, std::string> CurrentEnvironment();

// The folder of the running executable.
std::filesystem::path ProgramFolder();

}  // namespace run
