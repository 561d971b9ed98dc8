/*
 * Gathers the settings of one run from a config file, the environment and the flags, applied in
 * that order so that a later source overrides an earlier one. Single settings from all three pass
 * through Apply, which parses a value and stores it in RunOptions; keywords and export files given
 * as flags are collected apart and replace the stored lists at the end. LoadRunOptions then checks
 * what a run needs and fetches the password last, so bad settings are told before anyone is
 * prompted. Errors come back as SettingsError, and matters that need not stop the run are added to
 * the caller's warnings.
 */
#include "run/Options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>

#include "export/ExportSet.h"
#include "util/Fd.h"

// Declared outside the namespace on purpose: inside run it would name another variable than the C
// library's environment array.
extern char** environ;

namespace run {
namespace {

// Feeds both the help text, in this order, and the check for unknown flags. A null argument marks
// a switch without a value. A new option with a value also needs a branch in Apply, and an entry
// in kConfigKeys if the config file may set it.
const std::vector<OptionInfo> kOptions = {
    {"--site", "URL", "(config: site)", "address of the site's home page, ending in \"/\""},
    {"--user", "ID", "(config: user)", "the account's user id"},
    {"--keyword", "TEXT", "\xEA\xBD\x83\xEB\x82\xA8",
     "the search keyword; give it again for more keywords, searched one after another"},
    {"--keywords-file", "FILE", "(none)",
     "more keywords, one per line (UTF-8; blank lines and lines starting with \"#\" skipped)"},
    {"--export", "FILE", "(none)",
     "also write the saved rows to FILE.csv (CSV, UTF-8) or FILE.jsonl (JSON Lines); "
     "may be given twice, once for each (config: export)"},
    {"--password-file", "FILE", "(none)",
     "file holding the password; must be readable by its owner only. Otherwise the password "
     "comes from HARVESTER_PASSWORD or a masked prompt"},
    {"--snapshot-dir", "DIR", "the program folder",
     "folder that receives one folder of snapshots per keyword"},
    {"--delay-ms", "N", "1000", "wait between a loaded page and the search or harvest on it"},
    {"--max-pages", "N", "0 (no limit)",
     "stop each keyword's search after N harvested result pages"},
    {"--page-timeout-ms", "N", "60000",
     "end the run when one page is still loading after N milliseconds (a hung site)"},
    {"--encoding", "cp949|utf-8", "cp949", "bytes of Result.txt and Log_File.txt"},
    {"--browser", "PATH", "/usr/bin/chromium-headless-shell", "the Chromium binary to drive"},
    {"--browser-endpoint", "URL", "(none)",
     "drive a browser that runs elsewhere instead of starting one: its DevTools WebSocket "
     "(ws://host:port/...) or its DevTools port (http://host:port); each run works in a browser "
     "context of its own (config: browser-endpoint)"},
    {"--viewport", "WxH", "530x634", "size of the browser area, and so of the snapshots"},
    {"--max-message-mb", "N", "64",
     "the most memory one answer of the browser may take, in whole MB; a page whose reading is "
     "larger ends its keyword with a message (config: max-message-mb)"},
    {"--verbose", nullptr, "off", "also print the log pane's lines to standard error"},
    {"--help", nullptr, "", "print this help"},
};

// The keys a config file may set, without "--". "keyword" is left out although Apply knows it, so
// a config line that sets it is ignored and named in the warning about unknown keys.
const std::set<std::string> kConfigKeys = {
    "site",          "user",     "password-file",    "snapshot-dir",
    "delay-ms",      "encoding", "browser",          "viewport",
    "max-pages",     "export",   "browser-endpoint", "page-timeout-ms",
    "max-message-mb"};

using util::Fd;

// Takes blanks, tabs and line ends off both ends and keeps those inside: " a b\r" becomes "a b".
// Text of nothing else becomes "".
std::string Strip(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Accepts whole numbers from `low` to 1,000,000,000, a cap that fits an int. `out` is written only
// on success, so a refused value leaves the setting as it was.
bool ParseInt(const std::string& s, int low, int& out) {
  try {
    size_t used = 0;
    long v = std::stol(s, &used);
    // stol stops at the first character that is no digit: for "12ms" it reads 12 with `used` at 2
    // of 4 characters, and the text is refused.
    if (used != s.size() || v < low || v > 1'000'000'000) return false;
    out = static_cast<int>(v);
    return true;
  } catch (...) {
    // stol throws when there is no number at all or one too large for a long; both count as a bad
    // value.
    return false;
  }
}

// Applies one setting by its name (without "--"). Returns an error text or "".
std::string Apply(const std::string& key, const std::string& value, RunOptions& o) {
  // Single settings are overwritten, which lets a later source win, while keywords and exports are
  // appended. The error texts name the flag even when the value came from the config file; the
  // caller puts the file's name in front.
  if (key == "site") {
    o.site = value;
  } else if (key == "user") {
    o.user = value;
  } else if (key == "keyword") {
    o.keywords.push_back(value);
  } else if (key == "password-file") {
    o.passwordFile = value;
  } else if (key == "export") {
    o.exports.push_back(value);
  } else if (key == "snapshot-dir") {
    o.snapshotDir = value;
  } else if (key == "browser") {
    o.browser = value;
  } else if (key == "browser-endpoint") {
    o.browserEndpoint = value;
  } else if (key == "delay-ms") {
    if (!ParseInt(value, 0, o.delayMs))
      return "--delay-ms takes a whole number of milliseconds, not \"" + value + "\"";
  } else if (key == "max-pages") {
    if (!ParseInt(value, 0, o.maxPages))
      return "--max-pages takes a whole number, not \"" + value + "\"";
  } else if (key == "page-timeout-ms") {
    if (!ParseInt(value, 100, o.pageTimeoutMs))
      return "--page-timeout-ms takes a whole number of milliseconds from 100 on, not \"" + value +
             "\"";
  } else if (key == "max-message-mb") {
    if (!ParseInt(value, 1, o.maxMessageMb))
      return "--max-message-mb takes a whole number of megabytes from 1 on, not \"" + value + "\"";
  } else if (key == "encoding") {
    if (!text::ParseEncoding(value, o.encoding))
      return "--encoding takes cp949 or utf-8, not \"" + value + "\"";
  } else if (key == "viewport") {
    // "530x634" splits at index 3 into 530 and 634. ParseInt checks the lower bound of 100, the
    // comparisons with 8000 the upper one. The width is stored before the height is looked at, so
    // after an error the options may be half changed and must not be used.
    size_t x = value.find('x');
    if (x == std::string::npos || !ParseInt(value.substr(0, x), 100, o.viewportWidth) ||
        !ParseInt(value.substr(x + 1), 100, o.viewportHeight) || o.viewportWidth > 8000 ||
        o.viewportHeight > 8000)
      return "--viewport takes WIDTHxHEIGHT (100 to 8000 pixels each), not \"" + value + "\"";
  } else {
    return "unknown setting " + key;
  }
  return "";
}

// Appends the keywords of a keywords file. Returns an error text or "".
std::string ReadKeywordsFile(const std::filesystem::path& file,
                             std::vector<std::string>& keywords) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "the keywords file " + file.string() + " cannot be read: " + std::strerror(errno);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "the keywords file " + file.string() + " cannot be read";
  // A file of only blank lines and comments is an error, so that the run does not go on with the
  // default keyword instead.
  std::vector<std::string> found = ParseKeywordList(content);
  if (found.empty()) return "the keywords file " + file.string() + " holds no keyword";
  keywords.insert(keywords.end(), found.begin(), found.end());
  return "";
}

}  // namespace

// Splits the content at "\n" and keeps order and duplicates: "a\r\n\n# b\n c" gives "a" and "c".
// The last line needs no line end.
std::vector<std::string> ParseKeywordList(std::string_view content) {
  // A UTF-8 byte order mark would otherwise become part of the first keyword, or hide the "#" of a
  // first comment line.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  std::vector<std::string> keywords;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    const std::string line = Strip(std::string(content.substr(0, end)));
    // Without a further "\n" the rest of the content is dropped at once; npos + 1 would wrap to 0
    // and the loop would never end.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.empty() || line[0] == '#') continue;
    keywords.push_back(line);
  }
  return keywords;
}

const std::vector<OptionInfo>& RunOptionTable() {
  return kOptions;
}

std::string RunUsage() {
  std::string u =
      "usage: harvester run --site URL --user ID --keyword TEXT [--keyword TEXT ...] [options]\n"
      "\nRuns the search unattended without a window and exits when the run rests. Several\n"
      "keywords are searched one after another after one login; their rows all go to Result.txt,\n"
      "their snapshots to one folder per keyword.\n\noptions:\n";
  for (const auto& o : kOptions) {
    std::string head =
        std::string("  ") + o.name + (o.argument ? std::string(" ") + o.argument : "");
    // Lines up the help texts in column 28: "  --user ID" has 11 characters and gets 17 spaces. A
    // longer head is not cut, but its help would follow without a gap.
    if (head.size() < 28) head.resize(28, ' ');
    u += head + o.help;
    if (*o.defaultText) u += std::string(" (default: ") + o.defaultText + ")";
    u += "\n";
  }
  u +=
      "\nenvironment: HARVESTER_SITE, HARVESTER_USER, HARVESTER_PASSWORD, "
      "HARVESTER_PASSWORD_FILE,\n"
      "HARVESTER_BROWSER, HARVESTER_BROWSER_ENDPOINT. Config file: "
      "$XDG_CONFIG_HOME/harvester/harvester.conf (key = value).\n"
      "The password is never taken from a flag: it would show in the process list.\n"
      "\nexports: --export replaces the file at the start of the run and adds each saved row as it "
      "is\n"
      "written to Result.txt. CSV: one field per cell. JSON Lines: keyword, page (counted per\n"
      "keyword), table (its place among the page's tables), fields and the snapshot of its table;\n"
      "a table's rows are written once its snapshot is, so a crash loses at most that table's "
      "rows.\n"
      "\nexit status: 0 done; 1 an error ended the run; 2 bad settings; 3 no browser; 4 the "
      "site's\n"
      "home page did not show; 5 rested before any result page (e.g. a wrong account); 6 rows "
      "could\n"
      "not be written; 7 a batch whose keywords did not all succeed, nor all fail with one status\n"
      "(each keyword's status is in its summary line).\n";
  return u;
}

// An empty XDG_CONFIG_HOME counts as unset, and the path then falls back to .config under HOME, or
// under "/" when HOME is missing.
std::filesystem::path ConfigFilePath(const std::map<std::string, std::string>& env) {
  auto it = env.find("XDG_CONFIG_HOME");
  if (it != env.end() && !it->second.empty())
    return std::filesystem::path(it->second) / "harvester/harvester.conf";
  it = env.find("HOME");
  std::filesystem::path home = it != env.end() ? it->second : "/";
  return home / ".config/harvester/harvester.conf";
}

std::optional<SettingsError> LoadRunOptions(const std::vector<std::string>& args,
                                            const std::map<std::string, std::string>& env,
                                            RunOptions& o, std::vector<std::string>& warnings) {
  // 1. The config file, the weakest.
  const std::filesystem::path config = ConfigFilePath(env);
  // A config file that cannot be opened is passed over without a warning, since having one is
  // optional.
  if (std::ifstream in(config); in) {
    std::string line;
    std::vector<std::string> unknown;
    // Counts blank and comment lines too, so the number in the warning is the one an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
      line = Strip(line);
      if (line.empty() || line[0] == '#') continue;
      // Only the first "=" separates, so a value may hold more of them, as the query of an address
      // does.
      size_t eq = line.find('=');
      if (eq == std::string::npos) {
        // Named by its number only: a malformed line may well be a password
        // written as "password: ...", and a warning must never show it.
        unknown.push_back("line " + std::to_string(number));
        continue;
      }
      std::string key = Strip(line.substr(0, eq)), value = Strip(line.substr(eq + 1));
      if (key == "password") {
        warnings.push_back(
            "the config file " + config.string() +
            " holds a password, which harvester never reads from there; use password-file");
        continue;
      }
      // Must come before Apply, which would accept "keyword" and would turn an unknown key into an
      // error that ends the start instead of a warning.
      if (!kConfigKeys.count(key)) {
        unknown.push_back(key);
        continue;
      }
      if (std::string e = Apply(key, value, o); !e.empty())
        return SettingsError{config.string() + ": " + e};
    }
    if (!unknown.empty()) {
      std::string names;
      for (auto& u : unknown) names += (names.empty() ? "" : ", ") + u;
      warnings.push_back("the config file " + config.string() +
                         " has unknown keys, ignored: " + names);
    }
  }
  // 2. The environment.
  const std::pair<const char*, const char*> envKeys[] = {
      {"HARVESTER_SITE", "site"},
      {"HARVESTER_USER", "user"},
      {"HARVESTER_PASSWORD_FILE", "password-file"},
      {"HARVESTER_BROWSER", "browser"},
      {"HARVESTER_BROWSER_ENDPOINT", "browser-endpoint"}};
  // An empty variable counts as unset and leaves the config file's value. Apply's result can be
  // dropped because these five keys are stored as plain text and cannot fail; a variable for a
  // number would need its error returned.
  for (auto [var, key] : envKeys)
    if (auto it = env.find(var); it != env.end() && !it->second.empty()) Apply(key, it->second, o);
  // 3. The flags.
  std::vector<std::string> flagKeywords;
  // Kept apart from o.exports, which may already hold the config file's entry: flags are to
  // replace that one, not add to it.
  std::vector<std::filesystem::path> flagExports;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    // Parsing goes on after this, so a wrong flag elsewhere on the line is still reported in place
    // of the help.
    if (a == "--help" || a == "-h") {
      o.help = true;
      continue;
    }
    if (a == "--verbose") {
      o.verbose = true;
      continue;
    }
    // Tested before a value is split off, and the message does not repeat the argument.
    // "--password-file" matches neither test and goes on as a normal option.
    if (a == "--password" || a.rfind("--password=", 0) == 0)
      return SettingsError{
          "the password is never taken from the command line (it would show in the process list); "
          "use HARVESTER_PASSWORD, --password-file FILE or the prompt"};
    std::string value;
    // "--max-pages=5" and "--max-pages 5" both give the key "max-pages" and the value "5". The
    // second form takes the next argument whatever it looks like, even one that starts with "--".
    size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
    } else if (a.rfind("--", 0) == 0 && i + 1 < args.size()) {
      value = args[++i];
    } else {
      return SettingsError{"unexpected argument \"" + a + "\"; see harvester run --help"};
    }
    const std::string key = a.substr(2);
    if (key == "keyword") {
      flagKeywords.push_back(value);
      continue;
    }
    if (key == "keywords-file") {
      // Read on the spot, so keywords from files and from --keyword are searched in the order
      // given on the command line.
      if (std::string e = ReadKeywordsFile(value, flagKeywords); !e.empty())
        return SettingsError{e};
      continue;
    }
    if (key == "export") {
      flagExports.push_back(value);
      continue;
    }
    bool known = false;
    // Options without an argument do not match here, so "--verbose=1" is refused as unknown.
    for (auto& opt : kOptions) known = known || (opt.argument && a == opt.name);
    if (!known) return SettingsError{"unknown option " + a + "; see harvester run --help"};
    if (std::string e = Apply(key, value, o); !e.empty()) return SettingsError{e};
  }
  if (!flagKeywords.empty()) o.keywords = flagKeywords;
  if (!flagExports.empty()) o.exports = flagExports;
  if (std::string e = exports::CheckExportFiles(o.exports); !e.empty()) return SettingsError{e};
  // Leaves before the required settings are checked, so help works without a site or user and does
  // not ask for a password.
  if (o.help) return std::nullopt;
  // Looks at the merged result, so a browser in the config file also conflicts with an endpoint
  // given as a flag; neither source wins over the other here.
  if (!o.browserEndpoint.empty() && !o.browser.empty()) {
    return SettingsError{
        "both a browser binary (--browser, HARVESTER_BROWSER or browser =) and a browser endpoint "
        "(--browser-endpoint, HARVESTER_BROWSER_ENDPOINT or browser-endpoint =) are set; a run "
        "either starts its own browser or uses one elsewhere: drop one of them"};
  }

  if (o.site.empty())
    return SettingsError{"no site address: give --site URL (or HARVESTER_SITE, or site = in " +
                         config.string() + ")"};
  if (o.site.rfind("http://", 0) != 0 && o.site.rfind("https://", 0) != 0)
    return SettingsError{"the site address \"" + o.site + "\" must start with http:// or https://"};
  if (o.site.back() != '/') {
    warnings.push_back("the site address " + o.site + " did not end in \"/\"; using " + o.site +
                       "/");
    o.site += '/';
  }
  if (o.user.empty())
    return SettingsError{
        "no user id: give --user ID (or HARVESTER_USER, or user = in the config file)"};
  // The same bytes as the default that kOptions shows for --keyword; change both together.
  if (o.keywords.empty()) o.keywords.push_back("\xEA\xBD\x83\xEB\x82\xA8");

  // The password: environment, then an owner-only file, then the prompt.
  if (auto it = env.find("HARVESTER_PASSWORD"); it != env.end() && !it->second.empty()) {
    o.password = it->second;
  } else if (!o.passwordFile.empty()) {
    // A password file that is refused ends the start; there is no fall back to the prompt.
    if (auto e = ReadPasswordFile(o.passwordFile, o.password)) return e;
  } else if (!PromptPassword("password for " + o.user + " at " + o.site + ": ", o.password)) {
    return SettingsError{
        "no password: set HARVESTER_PASSWORD, give --password-file FILE, or run on a terminal to "
        "be asked"};
  }
  return std::nullopt;
}

// Sets `password` only when all checks and the read succeed; each failure returns its own message
// and leaves it untouched.
std::optional<SettingsError> ReadPasswordFile(const std::filesystem::path& file,
                                              std::string& password) {
  // The checks look at the file that was opened, not at its name, so that no
  // other file can be put in its place between the check and the read.
  // O_NONBLOCK: a FIFO in its place must not hang the start.
  const util::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
    return SettingsError{"the password file " + file.string() +
                         " cannot be read: " + std::strerror(errno)};
  if (!S_ISREG(st.st_mode))
    return SettingsError{"the password file " + file.string() + " is not a regular file"};
  if (st.st_uid != ::geteuid())
    return SettingsError{"the password file " + file.string() +
                         " belongs to another user; it must be your own"};
  // 077 covers all rights of group and others: mode 0640 leaves 040 and is refused, 0600 leaves 0
  // and passes.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return SettingsError{"the password file " + file.string() + " can be read by others (mode " +
                         mode + "); run: chmod 600 " + file.string()};
  }
  // Only the first line counts; a password is never this long.
  constexpr size_t kMaxLine = 64 * 1024;
  std::string line;
  char buffer[4096];
  // Reads on until a line end, the end of the file or the limit, since one read may return less
  // than the whole line.
  while (line.find('\n') == std::string::npos && line.size() < kMaxLine) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal that interrupts the read is no failure; the read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return SettingsError{"the password file " + file.string() +
                           " cannot be read: " + std::strerror(errno)};
    if (n == 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  // Without a line end find gives npos, the largest size_t, and min keeps the whole line.
  // "pw\r\nx" is cut to "pw\r" and then to "pw"; blanks stay, as they may belong to the password.
  line.resize(std::min(line.find('\n'), line.size()));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return SettingsError{"the password file " + file.string() + " is empty"};
  password = std::move(line);
  return std::nullopt;
}

// Returns false at once when standard input is no terminal, so an unattended start fails with a
// message instead of waiting for input.
bool PromptPassword(const std::string& prompt, std::string& password) {
  if (!::isatty(STDIN_FILENO)) return false;
  termios old{};
  if (::tcgetattr(STDIN_FILENO, &old) != 0) return false;
  termios silent = old;
  // Only the echo is turned off, so backspace still edits the line. TCSAFLUSH also discards what
  // was typed before the prompt, and `old` is put back after the read, or the shell would stay
  // without echo.
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  std::cerr << prompt << std::flush;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  std::getline(std::cin, password);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  // The Enter key was not echoed either, so the line is ended here.
  std::cerr << "\n";
  return !password.empty();
}

std::map<std::string, std::string> CurrentEnvironment() {
  std::map<std::string, std::string> env;
  // Splits each entry at its first "=", so "A=b=c" gives A the value "b=c". If a name comes twice,
  // the later entry stays.
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return env;
}

// Follows Linux's link to the running binary, so the result does not depend on where the program
// was started; if the link cannot be read, the current folder is used.
std::filesystem::path ProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace run
