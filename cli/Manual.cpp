/*
 * Generates two roff manual pages and a bash completion script as strings, from the same option
 * and command tables the program parses with. The small helpers at the top turn plain text into
 * roff; the section functions string their results together, and the page functions join the
 * sections in reading order. Table rows of the run and of the demo site are first brought into one
 * Entry form, so that one function can write both. For completion the tables become arms of bash
 * case statements instead. Text has to pass through Esc exactly once on its way into a page.
 */
#include "cli/Manual.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <span>
#include <string_view>
#include <vector>

#include "browser/cdp/Profiles.h"
#include "cli/FrontDoor.h"
#include "harvest/SnapshotFile.h"
#include "journal/Journal.h"
#include "journal/KeywordStage.h"
#include "settings/OptionTable.h"
#include "settings/Password.h"
#include "site/CommandLine.h"
#include "summary/ExitCodes.h"
#include "util/LogSwitchStore.h"
#include "util/Tutil.h"
#include "util/Version.h"

namespace run {
namespace {

// ---- roff -----------------------------------------------------------------

// Text as roff prints it: a backslash is roff's escape, and "\-" is the
// minus that a reader can copy into a shell, where a bare "-" may become a
// typographic hyphen.
std::string Esc(std::string_view text) {
  // "--jobs" becomes "\-\-jobs". Text that is already roff must not come through here again: its
  // backslashes would be escaped and printed. A leading "." is not dealt with here but in
  // TextLine.
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// Takes plain text and escapes it. Bold and Italic cannot be nested: the outer call would escape
// the font changes of the inner one, and "\fR" returns to roman, not to the font before.
std::string Bold(std::string_view text) {
  return "\\fB" + Esc(text) + "\\fR";
}
std::string Italic(std::string_view text) {
  return "\\fI" + Esc(text) + "\\fR";
}

// One line of text; one that starts with "." or "'" would be read as a
// request, and one that starts with a space as a break.
std::string TextLine(const std::string& roff) {
  // "\&" prints nothing but takes the first place on the line, so the character after it is
  // ordinary text. Since it is roff itself, this step comes after Esc. Only the start of the
  // string is looked at: OptionEntry relies on that to pass a body with ".br" requests inside.
  if (!roff.empty() && (roff[0] == '.' || roff[0] == '\'' || roff[0] == ' '))
    return "\\&" + roff + "\n";
  return roff + "\n";
}

// A help fragment ("the account's user id") as a sentence.
std::string Sentence(std::string_view help) {
  std::string s(help);
  // Only an ASCII small letter is raised, so a text that starts with "-" or with a UTF-8 byte
  // keeps its start. "the account's user id" becomes "The account's user id."; a full stop already
  // there is not doubled, and an empty text stays empty.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  if (!s.empty() && s.back() != '.') s += '.';
  return s;
}

// Takes plain text and does the escaping. The views are read before the call returns, so callers
// may pass strings put together in the call itself.
std::string Paragraphs(std::initializer_list<std::string_view> paragraphs) {
  std::string out;
  for (std::string_view p : paragraphs) out += ".PP\n" + TextLine(Esc(p));
  return out;
}

// A tagged paragraph: `tag` (roff already) over `body` (roff already).
std::string Tagged(const std::string& tag, const std::string& body) {
  // ".TP" takes the one input line after it as the tag, so `tag` must not contain a line break;
  // `body` may.
  return ".TP\n" + TextLine(tag) + TextLine(body);
}

// An example: a line of prose, then the command as typed, continued with a
// backslash before an option where the line grows long.
std::string Example(std::string_view what, std::string_view command) {
  std::string lines;
  std::string line;
  while (!command.empty()) {
    // The two std::min calls cover the last word: find then gives npos, which becomes the length
    // of the rest, and remove_prefix is kept from going one past the end.
    const std::size_t end = std::min(command.find(' '), command.size());
    const std::string_view word = command.substr(0, end);
    command.remove_prefix(std::min(end + 1, command.size()));
    // Breaks only before an option, so a value stays on the line of its flag, even if that makes
    // the line longer than 64. Example: the line holds 53 characters and the word is
    // "--keywords-file" with 15; 68 is over the limit, so the line is closed with a backslash and
    // the option opens the next.
    if (word.starts_with("--") && line.size() + word.size() > 64) {
      lines += TextLine(Esc(line + " \\"));
      // The indentation already separates, so no space is added before the word in this case. As
      // the line now starts with a space, TextLine will put "\&" in front of it.
      line = "    ";
    } else if (!line.empty()) {
      line += ' ';
    }
    line += word;
  }
  lines += TextLine(Esc(line));
  // ".EX" to ".EE" turns filling off, so the command's lines come out as they were split above;
  // ".RS 4" indents them and ".RE" takes that back.
  return ".PP\n" + TextLine(Esc(what)) + ".PP\n.RS 4\n.EX\n" + lines + ".EE\n.RE\n";
}

// ---- the options, as both tables describe them -----------------------------

struct Entry {
  // FromRun fills these fields by position, and nearly all have the same type, so a changed order
  // would compile and mix up the texts. The views own nothing: they point at the text of the table
  // row and must not outlive it. An empty field means that OptionEntry has nothing to write for
  // it.
  std::string_view flag = {};
  std::string_view alias = {};
  std::string_view argument = {};
  std::string_view help = {};
  std::string_view required = {};
  std::string_view defaultValue = {};
  std::string_view defaultNote = {};
  std::string_view takes = {};
  std::string_view configKey = {};
  std::string_view variable = {};
  bool repeatable = false;
  // How the variable stands in: for the run, beside the flag; for the demo
  // site, only when the flag is not given (DEMO_SITE_PASSWORD holds what the
  // file would).
  std::string_view variableLabel = "Environment: ";
};

// The values follow the order of Entry's fields up to `repeatable`; `variableLabel` keeps its
// default. An option counts as repeatable when its row has a clearList.
Entry FromRun(const Option& o) {
  return {o.flag,
          o.alias,
          o.argument,
          o.help,
          o.required,
          o.defaultValue,
          o.defaultNote,
          o.takes,
          o.configKey,
          o.variable,
          o.clearList != nullptr};
}

// The fields not named here (`required`, `takes`, `configKey`) stay empty, so an entry of the demo
// site gets no line about them.
Entry FromSite(const site::SiteFlag& f) {
  Entry entry{.flag = f.flag,
              .alias = f.alias,
              .argument = f.argument,
              .help = f.help,
              .defaultValue = f.defaultValue,
              .defaultNote = f.defaultNote,
              .variable = f.variable,
              .repeatable = f.repeatable};
  entry.variableLabel = "Without it, from the environment: ";
  return entry;
}

// The argument is shown after the flag alone, before the alias: "--flag ARG, -f".
std::string FlagHead(const Entry& e) {
  std::string head = Bold(e.flag);
  if (!e.argument.empty()) head += " " + Italic(e.argument);
  if (!e.alias.empty()) head += ", " + Bold(e.alias);
  return head;
}

// `withSources`: the config key and the variable are shown, for a command
// that reads them.
std::string OptionEntry(const Entry& e, bool withSources = true) {
  // The elements are finished roff, so plain text is escaped as it goes in. They are joined below
  // with ".br", which starts a new line but stays in the paragraph under the same tag.
  std::vector<std::string> lines = {Esc(Sentence(e.help))};
  if (!e.takes.empty()) lines.push_back(Esc(Sentence("takes " + std::string(e.takes))));
  if (e.repeatable) lines.push_back("May be given again for more.");
  // One of three lines at most: a required option never shows a default. A default "4" with the
  // note "at most 8" reads "Default: 4 (at most 8)."; a note without a value stands alone,
  // "Default: at most 8.".
  if (!e.required.empty()) {
    lines.push_back("Required.");
  } else if (!e.defaultValue.empty()) {
    lines.push_back("Default: " + Bold(e.defaultValue) +
                    (e.defaultNote.empty() ? "" : " (" + Esc(e.defaultNote) + ")") + ".");
  } else if (!e.defaultNote.empty()) {
    lines.push_back("Default: " + Esc(e.defaultNote) + ".");
  }
  // A switch has no argument to show, so its line in the config file is given as "key = true"; for
  // other options the argument's name stands after the "=".
  if (withSources && !e.configKey.empty())
    lines.push_back("Config file: " + Bold(std::string(e.configKey) + " =") + " " +
                    Italic(e.argument.empty() ? "true" : e.argument));
  if (withSources && !e.variable.empty())
    lines.push_back(std::string(e.variableLabel) + Bold(e.variable));
  std::string body;
  for (const std::string& line : lines) body += (body.empty() ? "" : "\n.br\n") + line;
  return Tagged(FlagHead(e), body);
}

std::string OptionEntries(std::span<const Option> table, bool withSources = true) {
  std::string out;
  for (const Option& o : table) out += OptionEntry(FromRun(o), withSources);
  return out;
}

// The options a command reads, or none.
std::span<const Option> TableOf(std::string_view words) {
  // The window and harvester run share one table. Words that are no command with options, such as
  // "--version", get an empty span, which the callers turn into no text.
  if (words.empty() || words == "run") return RunOptionTable();
  if (words == "demo") return DemoOptionTable();
  if (words == "report") return ReportOptionTable();
  return {};
}

// What comes after the command in its synopsis: the options it cannot do
// without, then the others (all of them when they are few).
std::string SynopsisArguments(std::span<const Option> table) {
  std::string out;
  bool optional = false;
  for (const Option& o : table) {
    // Required options are written out; the others are summed up once at the end. "--help" does
    // not count for that, so a table with nothing else optional gets no "[option ...]", and an
    // empty table gives an empty string.
    if (o.required.empty()) {
      optional = optional || o.flag != "--help";
      continue;
    }
    out += " " + Bold(o.flag) + " " + Italic(o.argument);
  }
  if (optional) out += " [" + Italic("option") + " ...]";
  return out;
}

// How a flag's value is completed, told by the argument its help names.
enum class ValueKind { kNone, kFile, kFolder, kWords };

// Compares the whole argument name, so a new placeholder completes to nothing until it is added
// here. A "|" anywhere marks a choice of fixed words, as in "a|b".
ValueKind KindOf(std::string_view argument) {
  if (argument == "FILE" || argument == "PATH") return ValueKind::kFile;
  if (argument == "DIR") return ValueKind::kFolder;
  if (argument.find('|') != std::string_view::npos) return ValueKind::kWords;
  return ValueKind::kNone;
}

// "a|b|c" becomes "a b c", the form in which compgen -W takes its list.
std::string Words(std::string_view alternatives) {
  std::string out(alternatives);
  for (char& c : out)
    if (c == '|') c = ' ';
  return out;
}

// ---- harvester(1) ----------------------------------------------------------

std::string Header(std::string_view title, std::string_view name, std::string_view what) {
  // The first line is a roff comment that names the encoding, needed for the text in these pages
  // that is not ASCII. It has to stay at the top, because groff's preconv looks for it in the
  // first two lines. The date field of ".TH" is empty, so the page does not change with the day it
  // is built. `title` goes in unescaped, `name` and `what` are plain text.
  return "'\\\" -*- coding: UTF-8 -*-\n"
         ".\\\" Made at build time by harvester-manpage from the option tables: change those,\n"
         ".\\\" not this page.\n"
         ".TH " +
         std::string(title) + " 1 \"\" \"harvester " + std::string(util::HarvesterVersion()) +
         "\" \"User Commands\"\n"
         // Flags, file names and addresses are copied as shown: never broken
         // with a hyphen.
         ".nh\n.ad l\n.SH NAME\n" +
         Esc(name) + " \\- " + Esc(what) + "\n";
}

std::string Synopsis() {
  // ".nf" stops roff from filling, so each command keeps a line of its own until ".fi".
  std::string out = ".SH SYNOPSIS\n.nf\n";
  for (const ProgramCommand& c : ProgramCommands()) {
    std::string line = Bold("harvester");
    if (!c.words.empty()) line += " " + Bold(c.words);
    // The window asks for what its command line leaves out.
    if (c.words.empty()) {
      line += " [" + Italic("option") + " ...]";
    } else if (!c.words.starts_with("-")) {
      // Entries that begin with "-" do not come here: "--help" and "--version" stand in the
      // synopsis without arguments.
      line += SynopsisArguments(TableOf(c.words));
    }
    out += TextLine(line);
  }
  return out + ".fi\n";
}

std::string Description() {
  std::string out = ".SH DESCRIPTION\n";
  out += Paragraphs({
      "harvester drives a real browser (headless Chromium, over its DevTools protocol) through "
      "one file-sharing site unattended: home page, login, search form, then result page after "
      "result page. It appends the rows of the result tables to " +
          std::string(util::kResultFileName) +
          ", saves a JPEG of the browser area for each harvested table, and clicks "
          "\"\xEB\x8B\xA4\xEC\x9D\x8C\" (next) until none is left or the operator stops it.",
      "The window does the same by hand: \"\xEA\xB2\x80\xEC\x83\x89\" (search) starts the "
      "search, with a live view of the browser and a log pane.",
  });
  // The same list as in the synopsis, so a new entry in ProgramCommands appears in both sections
  // without a change here.
  for (const ProgramCommand& c : ProgramCommands()) {
    std::string tag = Bold("harvester");
    if (!c.words.empty()) tag += " " + Bold(c.words);
    out += Tagged(tag, Esc(Sentence(c.summary)));
  }
  return out;
}

std::string Options() {
  std::string out = ".SH OPTIONS\n";
  out += Paragraphs({
      "Every option that takes a value may be given as \"--name value\" or \"--name=value\". "
      "An option that may be given again starts its list afresh on the command line, replacing "
      "the list of the config file.",
  });
  out += ".SS \"harvester and harvester run\"\n";
  out += Paragraphs({
      "The window reads the same options as harvester run. Flags win over the environment, "
      "which wins over the config file. The password is never an option: it would show in the "
      "process list. It comes from " +
          std::string(kPasswordVariable) +
          ", else from the password file, else from a masked prompt (the terminal, or a dialog "
          "in the window).",
  });
  out += OptionEntries(RunOptionTable());
  out += ".SS \"harvester demo\"\n";
  out += Paragraphs({
      "Starts the bundled demo site on a free loopback port with a fresh account and runs the "
      "search for \"" +
          std::string(kDefaultKeyword) +
          "\" against it without a window. It reads a few of the options of harvester run, and "
          "no environment or config file:",
  });
  // DemoCommand applies nothing but its flags, so config keys and variables are left out here;
  // they would promise sources it does not read.
  out += OptionEntries(DemoOptionTable(), false);
  out += ".SS \"harvester report\"\n";
  out += Paragraphs({
      "Writes the runs recorded in an archive (harvester run --archive) as one HTML file: the "
      "summary, then per keyword its rows, the new ones first, each beside its picture. Without "
      "--run or --since: the last run. The archive and the browser not given are those a run "
      "would use, from the environment or the config file.",
  });
  // Config keys and variables are shown here, since ReportCommand takes an archive or browser not
  // given as a flag from them.
  out += OptionEntries(ReportOptionTable());
  return out;
}

std::string ExitStatus() {
  std::string out = ".SH \"EXIT STATUS\"\n";
  out += Paragraphs({"harvester run, harvester demo and harvester report exit with:"});
  for (const ExitCodeMeaning& m : ExitCodeMeanings())
    out += Tagged(Bold(std::to_string(m.code)), Esc(Sentence(m.meaning)));
  // The numbers are computed, not typed, so the page follows SignalExitCode. SIGINT is signal 2,
  // which by the "128 + N" of the tag is 130.
  const auto signal = [](int number, std::string_view name) {
    return std::to_string(SignalExitCode(number)) + " (" + std::string(name) + ")";
  };
  out += Tagged(Bold("128 + N"),
                Esc("A signal N stopped the run in order: " + signal(SIGINT, "SIGINT") + ", " +
                    signal(SIGTERM, "SIGTERM") + ", " + signal(SIGHUP, "SIGHUP") +
                    ". A second signal stops it at once."));
  return out;
}

std::string Files() {
  // Made-up environments with a placeholder for a value: ConfigFilePath then yields the path as a
  // reader should see it, from the same code that finds the real file. Each holds a single
  // variable, so that the second shows the case without XDG_CONFIG_HOME.
  const Environment xdg{{"XDG_CONFIG_HOME", "$XDG_CONFIG_HOME"}};
  const Environment home{{"HOME", "~"}};
  std::tm snapshotTime{};
  // A sample time, for a file name made by the real naming function. std::tm counts years from
  // 1900 and months from 0, so 3 is April; the hour, not set, stays 0.
  snapshotTime.tm_year = 2009 - 1900;
  snapshotTime.tm_mon = 3;
  snapshotTime.tm_mday = 4;
  snapshotTime.tm_min = 30;
  snapshotTime.tm_sec = 5;
  const std::string snapshot =
      (SnapshotFolder("SNAPSHOT-DIR", "KEYWORD") / SnapshotFileName(snapshotTime)).string();
  // Dereferenced as it is: "--archive" has to remain in the run's table under that name. The
  // argument's name then serves as the file name in the entry on the SQLite files.
  const std::string archive(FindOption(RunOptionTable(), "--archive")->argument);

  std::string out = ".SH FILES\n";
  out += Tagged(Bold(util::kResultFileName),
                Esc("The rows of every run, appended, in the current directory; in the bytes "
                    "--encoding names. A row is written whole or not at all."));
  out += Tagged(Bold(kJournalFile),
                Esc("The journal of a run, beside " + std::string(util::kResultFileName) +
                    ": where --resume goes on from. A run holds a lock on its folder from its "
                    "start to its end."));
  out += Tagged(Bold(std::string(kStageRoot) + "/"),
                Esc("The rows of keywords searched side by side (--jobs) that wait for the "
                    "keywords before them."));
  out += ".TP\n" + TextLine(Bold(ConfigFilePath(xdg).string())) + ".TQ\n" +
         Tagged(Bold(ConfigFilePath(home).string()) + " (without XDG_CONFIG_HOME)",
                Esc("The config file: lines \"key = value\", the keys the config keys of the "
                    "options above; blank lines and lines starting with \"#\" are skipped."));
  out += Tagged(Italic(snapshot),
                Esc("The snapshots of a keyword, one JPEG per harvested table, named by the UTC "
                    "time it was taken; a name already taken gets \"_2\", \"_3\" ... No picture "
                    "is ever replaced."));
  out += Tagged(Italic(archive) + ", " + Italic(archive + "-wal") + ", " + Italic(archive + "-shm"),
                Esc("The SQLite archive of --archive, with the files SQLite keeps beside it."));
  out += Tagged(Bold(kLogFileName),
                Esc("The file log, in the current directory, written while the value "
                    "\"Log\"=\"true\" stands in " +
                    std::string(logswitch::kDefaultStorePath) + " (or the file " +
                    std::string(logswitch::kStorePathVariable) + " names)."));
  // What varies is set in italics and what is literal in bold. The prefix is the constant from
  // Profiles.h, not a copy of its text.
  out += Tagged(
      Italic("$TMPDIR") + Bold(std::string("/") + browser::cdp::kProfilePrefix) + Italic("*"),
      Esc("The temporary profiles of the browsers a run starts (in /tmp without "
          "TMPDIR); removed at the run's end, and at the next start when the run was "
          "killed outright."));
  return out;
}

std::string EnvironmentSection() {
  std::string out = ".SH ENVIRONMENT\n";
  // Variables that stand for an option come from the table. Those below, which belong to no row of
  // it, are written by hand, so a new one of that kind has to be added here. The body is not
  // passed through Esc, because Bold has already made roff of the names.
  for (const Option& o : RunOptionTable())
    if (!o.variable.empty())
      out += Tagged(Bold(o.variable), "Stands for " + Bold(o.flag) + " (which wins over it).");
  out += Tagged(Bold(kPasswordVariable),
                Esc("The password. Without it, the password file, else a masked prompt. Never "
                    "handed to the browser."));
  out += Tagged(Bold(logswitch::kStorePathVariable),
                Esc("The file that holds the log switch, instead of " +
                    std::string(logswitch::kDefaultStorePath) + "."));
  out += Tagged(Bold("XDG_CONFIG_HOME") + ", " + Bold("HOME"), Esc("Where the config file is."));
  out += Tagged(Bold("TMPDIR"), Esc("Where the browsers' temporary profiles go."));
  out += Tagged(Bold("DISPLAY") + ", " + Bold("WAYLAND_DISPLAY") + ", " + Bold("QT_QPA_PLATFORM"),
                Esc("The display the window opens on; without one, harvester alone exits with "
                    "status 2 (harvester run needs none)."));
  return out;
}

std::string Examples() {
  std::string out = ".SH EXAMPLES\n";
  // In these literals a "\x" escape takes in every hex digit that follows it, so the backslash or
  // space after each one is what ends it. A letter from a to f or a digit put directly behind
  // would become part of the escape.
  out += Example("Two keywords and a keywords file, with both exports:",
                 "harvester run --site https://files.example/ --user me --keyword "
                 "\xEA\xBD\x83\xEB\x82\xA8 --keyword \xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80 "
                 "--keywords-file list.txt --export rows.csv --export rows.jsonl");
  out += Example("Four keywords at a time, recorded in an archive, the new rows apart:",
                 "harvester run --site https://files.example/ --user me --keywords-file list.txt "
                 "--jobs 4 --archive runs.db --export-new new.csv");
  out += Example("Go on with a run that was cut off:",
                 "harvester run --site https://files.example/ --user me --keywords-file list.txt "
                 "--resume");
  out += Example("The last archived run as one HTML page:",
                 "harvester report --archive runs.db --out report.html");
  out += Example("The search against the bundled demo site:", "harvester demo");
  return out;
}

// ---- harvester-demo-site(1) -------------------------------------------------

std::string SiteSynopsis() {
  std::string line = Bold("harvester-demo-site");
  // Fault flags are not listed one by one but stand behind the closing "[fault mode ...]"; a flag
  // without an argument is left to the options section.
  for (const site::SiteFlag& f : site::SiteFlagTable())
    if (!f.fault && !f.argument.empty())
      line += " [" + Bold(f.flag) + " " + Italic(f.argument) + "]";
  return ".SH SYNOPSIS\n" + TextLine(line + " [" + Italic("fault mode") + " ...]");
}

// DemoSiteManPage calls this once with false and once with true, so each flag of the table lands
// in exactly one of its two lists, in table order.
std::string SiteOptions(bool faults) {
  std::string out;
  for (const site::SiteFlag& f : site::SiteFlagTable())
    if (f.fault == faults) out += OptionEntry(FromSite(f));
  return out;
}

// ---- bash completion -------------------------------------------------------

struct Command {
  std::string_view words;  // "" for the window
  std::span<const Option> options;
};

// Leaves out the entries that begin with "-", after which nothing is completed. What remains is
// the window, with empty words, and the commands with their tables.
std::vector<Command> CompletedCommands() {
  std::vector<Command> out;
  for (const ProgramCommand& c : ProgramCommands())
    if (!c.words.starts_with("-")) out.push_back({c.words, TableOf(c.words)});
  return out;
}

// Separated by spaces for compgen -W, each alias right after its flag. An empty table gives an
// empty string.
std::string FlagWords(std::span<const Option> table) {
  std::string out;
  for (const Option& o : table) {
    out += (out.empty() ? "" : " ") + std::string(o.flag);
    if (!o.alias.empty()) out += " " + std::string(o.alias);
  }
  return out;
}

// A bash word in single quotes, which keep everything but a single quote.
std::string Quoted(std::string_view text) {
  // Inside single quotes bash has no escape, so a quote in the text closes the string, adds an
  // escaped quote and opens it again: "it's" becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// The parts are joined without separators. That works because each ends with a line break, so the
// ".SH" of the next one starts a line, where roff reads it as a request.
std::string HarvesterManPage() {
  return Header("HARVESTER", "harvester",
                "harvest the result tables of a file-sharing site with a headless browser") +
         Synopsis() + Description() + Options() + ExitStatus() + Files() + EnvironmentSection() +
         Examples() + ".SH \"SEE ALSO\"\n" +
         TextLine(Bold("harvester-demo-site") + "(1), " + Bold("chromium") + "(1)");
}

std::string DemoSiteManPage() {
  std::string out = Header("HARVESTER-DEMO-SITE", "harvester-demo-site",
                           "the demo file-sharing site that harvester is tried against");
  out += SiteSynopsis();
  out += ".SH DESCRIPTION\n";
  out += Paragraphs({
      "A real HTTP server on 127.0.0.1 that speaks the pages harvester drives: a frameset with "
      "the frame \"main\", the login and search forms, EUC-KR result pages with a "
      "\"\xEB\x8B\xA4\xEC\x9D\x8C\" (next) cell, and a pop-up. It prints the account it "
      "generated, if any, and the address it listens on, then serves until SIGINT or SIGTERM.",
      "The password is never a flag, so that it never shows in the process list. " +
          std::string(site::kAccountNote),
  });
  out += ".SH OPTIONS\n" + SiteOptions(false);
  out += ".SS \"Fault modes\"\n" + Paragraphs({site::kFaultModesNote}) + SiteOptions(true);
  out += ".SH ENVIRONMENT\n";
  // "Read when ... is not given" says the same as the label FromSite sets: for the demo site the
  // variable is a fallback to the flag.
  for (const site::SiteFlag& f : site::SiteFlagTable())
    if (!f.variable.empty())
      out += Tagged(Bold(f.variable), "Read when " + Bold(f.flag) + " is not given.");
  out += ".SH EXAMPLES\n";
  out += Example("The site alone on port 8080, with its hostile pages:",
                 "harvester-demo-site --port 8080 --bad-pages on");
  return out + ".SH \"SEE ALSO\"\n" + TextLine(Bold("harvester") + "(1)");
}

std::string HarvesterCompletion() {
  const std::vector<Command> commands = CompletedCommands();
  // The commands, then the window's flags that are not one of them (--help).
  std::vector<std::string_view> first;
  std::string endWords;  // first words after which nothing is read
  for (const ProgramCommand& c : ProgramCommands()) {
    if (!c.words.empty()) first.push_back(c.words);
    // Joined with "|" because it becomes a pattern of a bash case: "--help|--version".
    if (c.words.starts_with("-")) endWords += (endWords.empty() ? "" : "|") + std::string(c.words);
  }
  // A first word that is a flag belongs to the window, which reads the run's options. The search
  // keeps a word from being offered twice, such as "--help", which is in the command list already.
  for (const Option& o : RunOptionTable())
    for (std::string_view word : {o.flag, o.alias})
      if (!word.empty() && std::find(first.begin(), first.end(), word) == first.end())
        first.push_back(word);
  std::string firstWords;
  for (std::string_view word : first)
    firstWords += (firstWords.empty() ? "" : " ") + std::string(word);

  // The arms of the script's two later case statements. `values` is matched against the command
  // and the word before the cursor, and answers where a value is due; `flagsOf` is matched against
  // the command alone and is reached when no arm of `values` has returned.
  std::string values;   // "command flag") ... ;;
  std::string flagsOf;  // command) flags=... ;;
  for (const Command& command : commands) {
    flagsOf += "        " + Quoted(command.words) +
               ") flags=" + Quoted(FlagWords(command.options)) + " ;;\n";
    for (const Option& o : command.options) {
      // A switch takes no value, so it gets no arm, and the word after it is completed as a flag
      // again.
      if (o.argument.empty()) continue;
      // For run and "--archive" the pattern is 'run --archive'. For the window the words are empty
      // and it is ' --archive'; the leading space is needed, since the script compares "$command
      // $prev" with an empty command.
      const std::string pattern = Quoted(std::string(command.words) + " " + std::string(o.flag));
      switch (KindOf(o.argument)) {
        case ValueKind::kFile:
          // The helper in the script reads `cur` from its caller, which bash allows for a local
          // variable. It splits compgen's output at line breaks alone, so a file name with spaces
          // stays one candidate.
          values += "        " + pattern + ") _harvester_files -f; return ;;\n";
          break;
        case ValueKind::kFolder:
          values += "        " + pattern + ") _harvester_files -d; return ;;\n";
          break;
        case ValueKind::kWords:
          values += "        " + pattern + ") COMPREPLY=($(compgen -W " +
                    Quoted(Words(o.argument)) + " -- \"$cur\")); return ;;\n";
          break;
        case ValueKind::kNone:
          // An arm that only returns: for a free value such as a keyword nothing is offered, where
          // falling through would offer flags.
          values += "        " + pattern + ") return ;;\n";
          break;
      }
    }
  }

  // For "--jobs=4" bash passes the words "--jobs", "=" and "4": the word before the cursor is "=",
  // so the script steps back one more to "--jobs". Right after the "=" the current word is "="
  // itself and is emptied. In the first case statement the end words must come before "-*", which
  // would match them too; any other leading flag means the window, so the command is made empty. A
  // first word that is no known command falls to "*)" and completes to nothing.
  return "# bash completion for harvester                            -*- shell-script -*-\n"
         "# Made at build time by harvester-manpage from the option tables: change those,\n"
         "# not this file.\n"
         "\n"
         "_harvester_files()\n"
         "{\n"
         "    compopt -o filenames 2>/dev/null\n"
         "    local IFS=$'\\n'\n"
         "    COMPREPLY=($(compgen \"$1\" -- \"$cur\"))\n"
         "}\n"
         "\n"
         "_harvester()\n"
         "{\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "    # bash splits \"--name=value\" at the \"=\": the value is completed as after\n"
         "    # \"--name value\".\n"
         "    if [[ $cur == = ]]; then\n"
         "        cur=\n"
         "    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
         "        prev=${COMP_WORDS[COMP_CWORD-2]}\n"
         "    fi\n"
         "    if ((COMP_CWORD == 1)); then\n"
         "        COMPREPLY=($(compgen -W " +
         Quoted(firstWords) +
         " -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    local command=${COMP_WORDS[1]}\n"
         "    case $command in\n"
         "        " +
         endWords +
         ") return ;;\n"
         "        -*) command= ;;\n"
         "    esac\n"
         "    case \"$command $prev\" in\n" +
         values +
         "    esac\n"
         "    local flags\n"
         "    case $command in\n" +
         flagsOf +
         "        *) return ;;\n"
         "    esac\n"
         "    COMPREPLY=($(compgen -W \"$flags\" -- \"$cur\"))\n"
         "} &&\n"
         "    complete -F _harvester harvester\n";
}

}  // namespace run
