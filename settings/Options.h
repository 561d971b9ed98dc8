// The settings of a run: from flags, the environment and the config file
// (flags win over the environment, which wins over the file). The password is
// settled apart (settings/Password.h): loading the settings never asks anyone.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/Text.h"

namespace run {

// The keyword searched when none is given: the site's own example, and the
// text the window's keyword box starts with.
inline constexpr std::string_view kDefaultKeyword = "\xEA\xBD\x83\xEB\x82\xA8";  // UTF-8

struct RunOptions {
  std::string site;  // UTF-8 address of the home page
  std::string user;
  std::string password;                        // never printed
  std::vector<std::string> keywords;           // UTF-8, searched one after another
  std::vector<std::filesystem::path> exports;  // at most one .csv and one .jsonl
  std::filesystem::path passwordFile;
  std::filesystem::path snapshotDir;  // empty: DefaultSnapshotRoot()
  std::filesystem::path browser;      // empty: the default Chromium
  // A browser elsewhere (ws://… or http://host:port) instead of a child of
  // ours; holds tokens at times, so it is only ever shown redacted.
  std::string browserEndpoint;
  // Every --browser-endpoint given, in order (the first is browserEndpoint):
  // the workers of a parallel run are dealt over them in turn.
  std::vector<std::string> browserEndpoints;
  // A W3C WebDriver server (a Selenium Grid, a ChromeDriver) that lends each
  // worker a browser for the run; empty: none.
  std::string webdriver;
  // Workers side by side, each in a browser context of its own.
  int jobs = 1;
  // Local browsers the workers are spread over, each with its workers on a
  // thread of its own: one thread's round trips to its browser no longer
  // hold up the workers of another.
  int browsers = 1;
  int delayMs = 1000;
  int maxPages = 0;  // 0: no limit
  // How long one page may keep loading before the run gives up on the site.
  int pageTimeoutMs = 60000;
  // The largest message taken from the browser, in MB: a page whose reading
  // is larger ends its keyword instead of taking all the memory.
  int maxMessageMb = 64;
  // How often a page that failed for a moment (5xx, 408, 429, a dropped
  // connection, a page that did not finish) is tried again.
  int retries = 2;
  // Continue the run the journal beside Result.txt describes.
  bool resume = false;
  // Start anew although the journal or the staged keywords beside
  // Result.txt are of a run that did not finish: they are thrown away.
  bool discardUnfinished = false;
  // Where the machine-readable summary goes; empty: none.
  std::filesystem::path summaryFile;
  // The SQLite archive every run is recorded in; empty: none.
  std::filesystem::path archive;
  // The rows the archive had not seen before, written as --export writes its
  // files: at most one .csv and one .jsonl.
  std::vector<std::filesystem::path> exportNew;
  // The rows gone since the last run that searched a keyword to its end, as
  // --export-new writes its rows, with where each was last seen.
  std::vector<std::filesystem::path> exportGone;
  // The keywords files read (--keywords-file): no output of the run may
  // replace one.
  std::vector<std::filesystem::path> keywordsFiles;
  // A web hook told the summary when the run ends; its user info and query
  // may hold a token, so it is only ever shown redacted.
  std::string notify;
  // `harvester report`: the HTML file, a PDF of it, and which runs (one by its
  // number, 0 for the last; or every run started since a date).
  std::filesystem::path reportOut;
  std::filesystem::path reportPdf;
  int reportRun = 0;
  std::string reportSince;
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

using Environment = std::map<std::string, std::string>;

// Reads a file that a flag names for its content (--keywords-file). Nothing,
// with `error` saying why ("is a folder, not a file"), when it cannot.
using FileReader = std::optional<std::string> (*)(const std::filesystem::path& file,
                                                  std::string& error);
// A regular file of at most kMaxSettingsFileBytes, never waiting on a FIFO.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, std::string& error);
// A keywords file or a config file holds lines of text: far below this.
inline constexpr std::size_t kMaxSettingsFileBytes = 16u << 20;

// All that the settings are made of.
struct SettingsInput {
  std::vector<std::string> args;
  Environment environment;
  std::optional<std::string> configText = {};  // the config file's content; nothing: no file
  FileReader readFile = ReadWholeFile;
  // Why the config file that is there could not be read; refused first.
  std::string configProblem = {};
};

struct LoadedSettings {
  RunOptions options;
  std::optional<SettingsError> error;
  std::vector<std::string> warnings;  // unknown config keys, a site address mended
};

// The flags over the environment over the config file, each value checked,
// without asking for what a run needs: what `--help` and `--version` go by.
LoadedSettings LoadOptionLayers(const SettingsInput& input);

// Settles every option of `harvester run` but the password, and checks what
// a run needs (a site, a user). With --help, only the flags' own syntax is
// checked. Never prompts and reads nothing but `input` (and, through
// input.readFile, the keywords files named by flags).
LoadedSettings LoadRunOptions(const SettingsInput& input);

// The help of `harvester run`, from the option table.
std::string RunUsage();

// The keywords of a keywords file (UTF-8, a byte-order mark allowed): one per
// line, spaces around it removed; blank lines and lines starting with "#"
// skipped; LF or CR LF line ends. A line that is not UTF-8 (a file saved in
// CP949, say) or holds a NUL byte makes the whole file refused: `problem`
// names the line and what is wrong.
std::vector<std::string> ParseKeywordList(std::string_view content, std::string& problem);

// The config file: $XDG_CONFIG_HOME/harvester/harvester.conf, else
// ~/.config/harvester/harvester.conf.
std::filesystem::path ConfigFilePath(const Environment& environment);
// Its content; nothing when there is no file to read, or when it cannot be
// read, which `problem` then says.
std::optional<std::string> ReadConfigFile(const Environment& environment, std::string& problem);

// The process environment as a map.
Environment CurrentEnvironment();

// The folder of the running executable.
std::filesystem::path ProgramFolder();
// Where the snapshots' folders go: --snapshot-dir, else DefaultSnapshotRoot().
std::filesystem::path SnapshotRootOf(const RunOptions& options);

// The root of the snapshot folders when --snapshot-dir names none: the program
// folder, as the tool has always had it, unless the program was installed into
// a folder named bin (/usr/bin, ~/.local/bin): such a folder holds programs, is
// seldom the user's to write, and is no place for data even when root could
// write there, so the snapshots go to the current folder, beside Result.txt.
std::filesystem::path DefaultSnapshotRoot(const std::filesystem::path& programFolder,
                                          const std::filesystem::path& currentFolder);
std::filesystem::path DefaultSnapshotRoot();

}  // namespace run
