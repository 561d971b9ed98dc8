/*
 * Turns option names and text values into RunOptions fields, driven by tables whose rows serve
 * both parsing and help. ApplyFlags splits an argument, finds its row, clears a list on its first
 * use and hands the value to ApplyOption, which calls the row's parser and words a refusal. The
 * demo and report tables copy rows from the run's table, so a change to such a row reaches them
 * too. A parser that can return false needs a refusal of its own or a `takes` text in its row,
 * since the message is built from one of them.
 */
#include "settings/OptionTable.h"

#include <algorithm>
#include <array>

#include "export/ExportSet.h"

namespace run {
namespace {

// `out` is written only on success, so a refused value leaves the caller's number as it was. The
// range is checked on the long, before the cast to int could change the value.
bool ParseInt(const std::string& s, int low, int high, int& out) {
  try {
    std::size_t used = 0;
    const long v = std::stol(s, &used);
    // stol stops at the first character it cannot use: "12x" gives 12 with `used` at 2 against a
    // size of 3, and is refused here. Blanks before the number pass, blanks after it do not.
    if (used != s.size() || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
  } catch (...) {  // not a number at all, or beyond long
    return false;
  }
}

// Takes the text as it is, an empty one included, and cannot refuse it, so its rows need no
// `takes` text. It serves string and path fields alike, as both can be assigned from a string.
template <auto Field>
bool SetText(const std::string& value, OptionTarget& into) {
  into.options.*Field = value;
  return true;
}

// Both bounds are inclusive: SetInt<&O::jobs, 1, 64> takes 1 and 64 and refuses 0 and 65. The
// default upper bound fits a 32-bit int.
template <auto Field, int Low, int High = 1'000'000'000>
bool SetInt(const std::string& value, OptionTarget& into) {
  return ParseInt(value, Low, High, into.options.*Field);
}

// The value is ignored; ApplyFlags refuses one joined to a switch, as in --verbose=1, before it
// gets here.
template <auto Field>
bool SetSwitch(const std::string&, OptionTarget& into) {
  into.options.*Field = true;
  return true;
}

// Only appends. What the list held before the flags is dropped by ApplyFlags, through the row's
// clearList.
template <auto List>
bool AddToList(const std::string& value, OptionTarget& into) {
  (into.options.*List).emplace_back(value);
  return true;
}

// The address of this function also tells ApplyFlags which list a row fills. Rows that fill the
// same list must name the same instantiation, as --keyword and --keywords-file do.
template <auto List>
void ClearList(RunOptions& options) {
  (options.*List).clear();
}

// Only an address the browser loads over HTTP will do. Left empty, it is
// missing, which the run says in its own words.
bool SetSite(const std::string& value, OptionTarget& into) {
  // The row has no `takes` text, so the refusal is worded here. The comparison is case-sensitive:
  // a scheme in capitals is refused.
  if (!value.empty() && !value.starts_with("http://") && !value.starts_with("https://")) {
    into.refusal = "the site address \"" + value + "\" must start with http:// or https://";
    return false;
  }
  into.options.site = value;
  return true;
}

template <auto List>
bool AddExport(const std::string& value, OptionTarget& into) {
  // A name without an export kind is refused with the row's `takes` text. How many files of one
  // kind were given is not checked here.
  if (!exports::ExportKindOf(value)) return false;
  (into.options.*List).emplace_back(value);
  return true;
}

// Given again, one more browser for the workers to be dealt over.
bool AddEndpoint(const std::string& value, OptionTarget& into) {
  if (value.empty()) return false;
  into.options.browserEndpoints.push_back(value);
  // Mirrors the first entry of the list, so a second endpoint does not change it.
  into.options.browserEndpoint = into.options.browserEndpoints.front();
  return true;
}

// Both fields are emptied together, or the single one would keep an address the list no longer
// has.
void ClearEndpoints(RunOptions& options) {
  options.browserEndpoints.clear();
  options.browserEndpoint.clear();
}

bool SetEncoding(const std::string& value, OptionTarget& into) {
  // On false the message comes from the row's `takes` text.
  return text::ParseEncoding(value, into.options.encoding);
}

constexpr int kMinViewport = 100, kMaxViewport = 8000;

bool SetViewport(const std::string& value, OptionTarget& into) {
  // Splits at the first x: "530x634" gives 530 and 634, while "530x634x2" leaves "634x2", which
  // ParseInt refuses. The test for npos has to come first, since npos + 1 wraps round to 0.
  const std::size_t x = value.find('x');
  int width = 0, height = 0;
  if (x == std::string::npos || !ParseInt(value.substr(0, x), kMinViewport, kMaxViewport, width) ||
      !ParseInt(value.substr(x + 1), kMinViewport, kMaxViewport, height))
    return false;
  // Stored only once both halves have passed, so a bad height does not leave a new width behind.
  into.options.viewportWidth = width;
  into.options.viewportHeight = height;
  return true;
}

bool AddKeywordsFile(const std::string& value, OptionTarget& into) {
  std::string error;
  // The error text is put straight after the file's name in the refusal, so it has to read on from
  // there as the rest of the sentence.
  const std::optional<std::string> content = into.readFile(value, error);
  if (!content) {
    into.refusal = "the keywords file " + value + " " + error;
    return false;
  }
  std::string problem;
  const std::vector<std::string> found = ParseKeywordList(*content, problem);
  // Checked before the empty list, so that a file with a problem in it is not reported as merely
  // holding no keyword.
  if (!problem.empty()) {
    into.refusal = "the keywords file " + value + ": " + problem;
    return false;
  }
  if (found.empty()) {
    into.refusal = "the keywords file " + value + " holds no keyword";
    return false;
  }
  // Appended, so the order of the flags is kept: --keyword a --keywords-file f --keyword b lists
  // a, then the keywords of f, then b.
  into.options.keywords.insert(into.options.keywords.end(), found.begin(), found.end());
  // The name is kept for FilesOfRun, which lists it as a file only read, so that an output naming
  // the same file is found as a clash.
  into.options.keywordsFiles.emplace_back(value);
  return true;
}

using O = RunOptions;

// clang-format off
constexpr Option kRunOptions[] = {
    {.flag = "--site", .argument = "URL", .configKey = "site", .variable = "HARVESTER_SITE",
     .help = "address of the site's home page, ending in \"/\"",
     .required = "site address", .parse = SetSite},
    {.flag = "--user", .argument = "ID", .configKey = "user", .variable = "HARVESTER_USER",
     .help = "the account's user id", .required = "user id", .parse = SetText<&O::user>},
    {.flag = "--keyword", .argument = "TEXT",
     .help = "the search keyword; give it again for more keywords, searched one after another",
     .defaultValue = kDefaultKeyword,
     .parse = AddToList<&O::keywords>, .clearList = ClearList<&O::keywords>},
    {.flag = "--keywords-file", .argument = "FILE",
     .help = "more keywords, one per line (UTF-8; blank lines and lines starting with \"#\" "
             "skipped)",
     .parse = AddKeywordsFile, .clearList = ClearList<&O::keywords>},
    {.flag = "--export", .argument = "FILE", .configKey = "export",
     .help = "also write the saved rows to FILE.csv (CSV, UTF-8) or FILE.jsonl (JSON Lines); "
             "may be given twice, once for each",
     .takes = "a file ending in .csv or .jsonl",
     .parse = AddExport<&O::exports>, .clearList = ClearList<&O::exports>},
    {.flag = "--password-file", .argument = "FILE", .configKey = "password-file",
     .variable = "HARVESTER_PASSWORD_FILE",
     .help = "file holding the password; must be readable by its owner only. Otherwise the "
             "password comes from HARVESTER_PASSWORD or a masked prompt",
     .parse = SetText<&O::passwordFile>},
    {.flag = "--snapshot-dir", .argument = "DIR", .configKey = "snapshot-dir",
     .help = "folder that receives one folder of snapshots per keyword",
     .defaultNote = "the program folder; installed in a bin folder, the current folder", .parse = SetText<&O::snapshotDir>},
    {.flag = "--delay-ms", .argument = "N", .configKey = "delay-ms",
     .help = "wait between a loaded page and the search or harvest on it, in milliseconds",
     .defaultValue = "1000", .takes = "a whole number of milliseconds",
     .parse = SetInt<&O::delayMs, 0>},
    {.flag = "--max-pages", .argument = "N", .configKey = "max-pages",
     .help = "stop each keyword's search after N harvested result pages",
     .defaultValue = "0", .defaultNote = "no limit", .takes = "a whole number",
     .parse = SetInt<&O::maxPages, 0>},
    {.flag = "--page-timeout-ms", .argument = "N", .configKey = "page-timeout-ms",
     .help = "end the run when one page is still loading after N milliseconds (a hung site)",
     .defaultValue = "60000", .takes = "a whole number of milliseconds from 100 on",
     .parse = SetInt<&O::pageTimeoutMs, 100>},
    {.flag = "--encoding", .argument = "cp949|utf-8", .configKey = "encoding",
     .help = "bytes of Result.txt and Log_File.txt",
     .defaultValue = "cp949", .takes = "cp949 or utf-8", .parse = SetEncoding},
    {.flag = "--browser", .argument = "PATH", .configKey = "browser",
     .variable = "HARVESTER_BROWSER", .help = "the Chromium binary to drive",
     .defaultNote = "/usr/bin/chromium-headless-shell, else /usr/bin/chromium",
     .parse = SetText<&O::browser>},
    {.flag = "--browser-endpoint", .argument = "URL", .configKey = "browser-endpoint",
     .variable = "HARVESTER_BROWSER_ENDPOINT",
     .help = "drive a browser that runs elsewhere instead of starting one: its DevTools "
             "WebSocket (ws://host:port/...) or its DevTools port (http://host:port); each run "
             "works in a browser context of its own; given several times, the --jobs workers are "
             "dealt over them in turn",
     .takes = "a ws://, http:// or https:// address",
     .parse = AddEndpoint, .clearList = ClearEndpoints},
    {.flag = "--webdriver", .argument = "URL", .configKey = "webdriver",
     .variable = "HARVESTER_WEBDRIVER",
     .help = "borrow each worker's browser from a W3C WebDriver server (a Selenium Grid or a "
             "ChromeDriver, http://host:port): a Chrome session per worker, deleted at its end",
     .parse = SetText<&O::webdriver>},
    {.flag = "--jobs", .argument = "N", .configKey = "jobs",
     .help = "search N keywords side by side, each worker in a browser context of its own; "
             "Result.txt and the exports stay in the order the keywords were given",
     .defaultValue = "1", .takes = "a whole number from 1 to 64",
     .parse = SetInt<&O::jobs, 1, 64>},
    {.flag = "--browsers", .argument = "N", .configKey = "browsers",
     .help = "spread the --jobs workers over N local browsers, each browser and its workers "
             "driven from a thread of their own: more of the machine's cores, a browser's memory "
             "more for each; not with --browser-endpoint or --webdriver",
     .defaultValue = "1", .takes = "a whole number from 1 to 16",
     .parse = SetInt<&O::browsers, 1, 16>},
    {.flag = "--viewport", .argument = "WxH", .configKey = "viewport",
     .help = "size of the browser area, and so of the snapshots",
     .defaultValue = "530x634", .takes = "WIDTHxHEIGHT (100 to 8000 pixels each)",
     .parse = SetViewport},
    {.flag = "--max-message-mb", .argument = "N", .configKey = "max-message-mb",
     .help = "the most memory one answer of the browser may take, in whole MB; a page whose "
             "reading is larger ends its keyword with a message",
     .defaultValue = "64", .takes = "a whole number of megabytes from 1 on",
     .parse = SetInt<&O::maxMessageMb, 1>},
    {.flag = "--retries", .argument = "N", .configKey = "retries",
     .help = "try a page that failed for a moment (HTTP 5xx, 408, 429, a dropped or refused "
             "connection, a page that did not finish) again up to N times, waiting 1 s, 2 s, "
             "4 s ... or the site's Retry-After (at most 60 s)",
     .defaultValue = "2", .takes = "a whole number from 0 on", .parse = SetInt<&O::retries, 0, 100>},
    {.flag = "--resume",
     .help = "continue the run recorded in Result.txt.journal: keywords that ended are skipped, "
             "the one in hand goes on after its last row, Result.txt is cut back to that row",
     .parse = SetSwitch<&O::resume>},
    {.flag = "--discard-unfinished",
     .help = "start anew although Result.txt.journal or Result.txt.stage is of a run that did "
             "not finish (which --resume would go on with): that run's journal and staged "
             "keywords are thrown away; its rows already in Result.txt stay",
     .parse = SetSwitch<&O::discardUnfinished>},
    {.flag = "--summary", .argument = "FILE", .configKey = "summary",
     .help = "also write the summary as JSON to FILE (per keyword and in all), at the end",
     .parse = SetText<&O::summaryFile>},
    {.flag = "--archive", .argument = "FILE", .configKey = "archive",
     .help = "also record the run in the SQLite archive FILE (created when missing): every row "
             "with its page and picture, and which rows are new since the runs before",
     .parse = SetText<&O::archive>},
    {.flag = "--export-new", .argument = "FILE", .configKey = "export-new",
     .help = "write only the rows the archive had not seen before to FILE.csv or FILE.jsonl, as "
             "--export writes them, when the run ends; needs --archive",
     .takes = "a file ending in .csv or .jsonl",
     .parse = AddExport<&O::exportNew>, .clearList = ClearList<&O::exportNew>},
    {.flag = "--export-gone", .argument = "FILE", .configKey = "export-gone",
     .help = "write the rows that the last run to search a keyword to its end had and this one "
             "has not (taken down since) to FILE.csv or FILE.jsonl, with the run, page, address "
             "and picture where each was last seen, when the run ends; needs --archive",
     .takes = "a file ending in .csv or .jsonl",
     .parse = AddExport<&O::exportGone>, .clearList = ClearList<&O::exportGone>},
    {.flag = "--notify", .argument = "URL", .configKey = "notify",
     .help = "POST the summary as JSON to the web hook URL (http://) once the run has ended; a "
             "failure is told and changes no exit status",
     .parse = SetText<&O::notify>},
    {.flag = "--verbose", .help = "also print the log pane's lines to standard error",
     .parse = SetSwitch<&O::verbose>},
    {.flag = "--help", .alias = "-h", .help = "print this help", .parse = SetSwitch<&O::help>},
};

// `harvester report`'s own; --browser and --help come from the run's.
constexpr Option kReportOptions[] = {
    {.flag = "--archive", .argument = "FILE", .configKey = "archive",
     .help = "the archive the runs were recorded in", .required = "archive",
     .parse = SetText<&O::archive>},
    {.flag = "--out", .argument = "FILE", .help = "the HTML report to write",
     .required = "report file", .parse = SetText<&O::reportOut>},
    {.flag = "--run", .argument = "N", .help = "report on run N of the archive",
     .defaultNote = "the last run", .takes = "a run's number from 1 on",
     .parse = SetInt<&O::reportRun, 1>},
    {.flag = "--since", .argument = "DATE",
     .help = "report on every run started since DATE (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, UTC)",
     .parse = SetText<&O::reportSince>},
    {.flag = "--pdf", .argument = "FILE",
     .help = "also print the report to FILE as PDF, with the browser a run drives",
     .parse = SetText<&O::reportPdf>},
};
// clang-format on

const Option* FindByName(std::span<const Option> table, std::string_view name) {
  // The first match wins. Without the test for an empty alias, an empty argument would match the
  // first row that has none.
  for (const Option& o : table)
    if (o.flag == name || (!o.alias.empty() && o.alias == name)) return &o;
  return nullptr;
}

// One argument split into the option it names and the value it carries
// ("--name=value"); `joined` says whether it carried one.
struct Named {
  std::string name;
  std::string value;
  // Tells "--user=", which gives an empty value, from "--user", whose value is the next argument;
  // `value` is empty in both.
  bool joined = false;
};

Named SplitFlag(const std::string& arg) {
  // Only the first "=" splits, so a value may hold more of them: --user=a=b gives --user and a=b.
  // An argument without two leading dashes stays whole.
  const std::size_t eq = arg.find('=');
  if (arg.starts_with("--") && eq != std::string::npos)
    return {arg.substr(0, eq), arg.substr(eq + 1), true};
  return {arg, {}, false};
}

}  // namespace

std::span<const Option> RunOptionTable() {
  return kRunOptions;
}

std::span<const Option> DemoOptionTable() {
  // Built at the first call and kept until the program ends, so the returned span stays valid.
  static const std::vector<Option> demo = [] {
    std::vector<Option> picked;
    // Each flag listed must name a row of kRunOptions, since FindOption's result is dereferenced
    // at once; a flag renamed there has to be renamed here.
    for (const char* flag :
         {"--max-pages", "--delay-ms", "--browser", "--discard-unfinished", "--help"})
      picked.push_back(*FindOption(kRunOptions, flag));
    return picked;
  }();
  return demo;
}

std::span<const Option> ReportOptionTable() {
  static const std::vector<Option> report = [] {
    // The report's own rows come first, and so they do in its help. Its --archive is the required
    // row of kReportOptions, not the run's optional one.
    std::vector<Option> options(std::begin(kReportOptions), std::end(kReportOptions));
    for (const char* flag : {"--browser", "--help"})
      options.push_back(*FindOption(kRunOptions, flag));
    return options;
  }();
  return report;
}

const Option* FindOption(std::span<const Option> table, std::string_view flag) {
  return FindByName(table, flag);
}

std::optional<std::string> ApplyOption(const Option& option, const std::string& value,
                                       RunOptions& options, FileReader readFile) {
  OptionTarget into{options, readFile, {}};
  // Nothing returned means the value was taken. A parser's own refusal goes before the general
  // sentence, which for --jobs 99 reads: --jobs takes a whole number from 1 to 64, not "99".
  if (option.parse(value, into)) return std::nullopt;
  if (!into.refusal.empty()) return into.refusal;
  return std::string(option.flag) + " takes " + std::string(option.takes) + ", not \"" + value +
         "\"";
}

// Stops at the first mistake. What the arguments before it have set stays in `options`, so these
// are complete only when nothing is returned.
std::optional<SettingsError> ApplyFlags(const std::vector<std::string>& args, const FlagSet& flags,
                                        RunOptions& options, FileReader readFile) {
  const std::string seeHelp = "; see " + std::string(flags.command) + " --help";
  // The lists already cleared in this call, known by the address of their clearing function.
  std::vector<void (*)(RunOptions&)> listsStarted;
  for (std::size_t i = 0; i < args.size(); ++i) {
    Named named = SplitFlag(args[i]);
    const Option* option = FindByName(flags.options, named.name);
    if (!option) {
      // An alias such as -h has been found by now, so what lacks two dashes here is a stray word
      // or an unknown short flag.
      if (!named.name.starts_with("--"))
        return SettingsError{"unexpected argument \"" + args[i] + "\"" + seeHelp};
      // A value that follows is taken along: "--colour red" is one mistake.
      if (!named.joined && i + 1 < args.size()) ++i;
      return SettingsError{"unknown " + std::string(flags.unknownNoun) + " " + named.name +
                           seeHelp};
    }
    // An empty argument name is what makes a row a switch: it neither accepts a joined value nor
    // uses up the next argument.
    const bool isSwitch = option->argument.empty();
    if (isSwitch && named.joined)
      return SettingsError{std::string(option->flag) + " takes no value" + seeHelp};
    if (!isSwitch && !named.joined) {
      if (i + 1 >= args.size())
        return SettingsError{std::string(option->flag) + " needs a value (" +
                             std::string(option->argument) + ")" + seeHelp};
      // Moving `i` on keeps the value from being read as an option. It is taken as it stands,
      // dashes included: after --user, the text --verbose is a user id.
      named.value = args[++i];
    }
    // Flags replace a list instead of adding to it: with a.csv in `exports` beforehand, --export
    // b.csv --export c.jsonl leaves b.csv and c.jsonl. The first use clears, and later ones find
    // the function in listsStarted. --keyword and --keywords-file share one function, so neither
    // drops what the other added.
    if (option->clearList && std::find(listsStarted.begin(), listsStarted.end(),
                                       option->clearList) == listsStarted.end()) {
      option->clearList(options);
      listsStarted.push_back(option->clearList);
    }
    // Has to follow the clearing, which would otherwise drop the value just added.
    if (auto refusal = ApplyOption(*option, named.value, options, readFile))
      return SettingsError{*refusal};
  }
  return std::nullopt;
}

// Looks only at names and applies nothing. The flag comes back without a joined value: --colour
// for --colour=red.
std::optional<std::string> UnknownFlag(const std::vector<std::string>& args,
                                       std::span<const Option> table,
                                       std::span<const std::string_view> alsoKnown) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Named named = SplitFlag(args[i]);
    // Words without two dashes are passed over, -h among them, and --password is not returned as
    // unknown.
    if (!named.name.starts_with("--") || named.name == "--password") continue;
    const Option* option = FindByName(table, named.name);
    // `alsoKnown` holds names without their dashes. The test above makes sure there are two
    // characters to cut off, and the view points into `named`, which lives until the end of this
    // pass.
    const std::string_view bare = std::string_view(named.name).substr(2);
    if (!option && std::find(alsoKnown.begin(), alsoKnown.end(), bare) == alsoKnown.end())
      return named.name;
    // Without this step a value that starts with two dashes would be looked up as a flag.
    if (option && !option->argument.empty() && !named.joined) ++i;  // its value
  }
  return std::nullopt;
}

// Built from the texts of the rows alone, in table order, so a new row shows up in the help with
// no change here.
std::string OptionHelp(std::span<const Option> table, bool withSources) {
  std::string lines;
  for (const Option& o : table) {
    std::string head = "  " + std::string(o.flag);
    if (!o.argument.empty()) head += " " + std::string(o.argument);
    if (!o.alias.empty()) head += ", " + std::string(o.alias);
    // Lines the help texts up at column 28: "  --jobs N" has 10 characters and gets 18 blanks. A
    // head has to stay shorter than 28 to keep a gap before its help.
    if (head.size() < 28) head.resize(28, ' ');
    std::string line = head + std::string(o.help);
    // A required option shows no default, even if its row had one. Otherwise value and note are
    // joined: --max-pages gets "default: 0, no limit", while --snapshot-dir has only its note.
    if (!o.required.empty()) {
      line += "; required";
    } else if (!o.defaultValue.empty() || !o.defaultNote.empty()) {
      line += "; default: " + std::string(o.defaultValue);
      if (!o.defaultValue.empty() && !o.defaultNote.empty()) line += ", ";
      line += o.defaultNote;
    }
    // --site gets "(or HARVESTER_SITE, or site = in the config file)"; --jobs, which has no
    // variable, gets "(or jobs = in the config file)". A row with neither, such as --keyword, gets
    // nothing.
    if (withSources && (!o.variable.empty() || !o.configKey.empty())) {
      line += " (or ";
      if (!o.variable.empty())
        line += std::string(o.variable) + (o.configKey.empty() ? "" : ", or ");
      if (!o.configKey.empty()) line += std::string(o.configKey) + " = in the config file";
      line += ")";
    }
    lines += line + "\n";
  }
  return lines;
}

}  // namespace run
