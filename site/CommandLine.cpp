/*
 * Turns an argument list into a SiteCommandLine and composes the help text, with kFlags behind
 * both. ReadSiteFlags finds each argument's entry through FindSiteFlag, takes the next argument as
 * its value when the entry names one, and calls the entry's parse function, which writes into the
 * caller's SiteCommandLine and answers whether the value was taken. The fault flags all share one
 * parse function, which hands them on to ReadFaultFlag. SiteUsage walks the same table twice,
 * HelpLine composing an entry's text and Wrapped breaking it by terminal columns. The table is
 * constant, so nothing is remembered from one call to the next.
 */
#include "site/CommandLine.h"

#include <algorithm>

#include "site/FaultFlags.h"

namespace site {
namespace {

// The field and its bounds are template arguments, so each use in kFlags is a plain function that
// fits the SiteFlagParser pointer. With Min left at 0, as for --port, a 0 is in range; --items
// sets Min to 1, so "--items 0" is refused.
template <auto Field, int Max, int Min = 0>
bool SetCount(std::string_view, std::string_view value, SiteCommandLine& into, std::string&) {
  // Max goes to ParseCount, and only the lower bound is tested here. The option is written after
  // both tests, so a refused value leaves it as it was.
  const std::optional<int> count = ParseCount(value, Max);
  if (!count || *count < Min) return false;
  into.options.*Field = *count;
  return true;
}

template <auto Field>
bool SetText(std::string_view, std::string_view value, SiteCommandLine& into, std::string&) {
  // An empty argument, as in --user "", is refused rather than stored, since an empty field would
  // look the same as a flag that was not given.
  if (value.empty()) return false;
  into.options.*Field = std::string(value);
  return true;
}

bool SetPasswordFile(std::string_view, std::string_view value, SiteCommandLine& into,
                     std::string&) {
  // Only the file's name is kept; nothing is opened or read at this point. A second use replaces
  // the first.
  into.passwordFile = std::string(value);
  return true;
}

bool SetHelp(std::string_view, std::string_view, SiteCommandLine& into, std::string&) {
  // Setting this is also what makes ReadSiteFlags return early.
  into.help = true;
  return true;
}

// The fault modes keep their own reader, which their tests drive directly.
bool SetFault(std::string_view flag, std::string_view value, SiteCommandLine& into,
              std::string& why) {
  // The fault settings are updated in place, inside the same options the other parsers fill. The
  // reason is copied out before the verdict, and any outcome but kTaken counts as a refusal.
  const FlagOutcome outcome = ReadFaultFlag(flag, value, into.options.faults);
  why = outcome.why;
  return outcome.read == FlagRead::kTaken;
}

using O = DemoSiteOptions;

// clang-format off
constexpr SiteFlag kFlags[] = {
    {.flag = "--port", .argument = "N", .help = "port on 127.0.0.1", .defaultValue = "0",
     .defaultNote = "any free port", .parse = SetCount<&O::port, 65535>},
    {.flag = "--user", .argument = "ID", .variable = "DEMO_SITE_USER",
     .help = "the account's user id", .parse = SetText<&O::userId>},
    {.flag = "--password-file", .argument = "FILE", .variable = "DEMO_SITE_PASSWORD",
     .help = "a file readable by its owner only whose first line is the password",
     .parse = SetPasswordFile},
    {.flag = "--slow-ms", .argument = "N",
     .help = "delay every response by N milliseconds (at most 600000)", .defaultValue = "0",
     .parse = SetCount<&O::slowMs, 600000>},
    {.flag = "--access-log", .argument = "FILE", .help = "append the access log to FILE",
     .defaultNote = "standard error", .parse = SetText<&O::accessLogPath>},
    {.flag = "--items", .argument = "N", .help = "files in the catalogue (1 to 100000)",
     .defaultValue = "600", .parse = SetCount<&O::items, 100000, 1>},
    {.flag = "--uploads", .argument = "N",
     .help = "also list N files uploaded since (0 to 10), newest first: new rows for the "
             "keyword \xEA\xBD\x83\xEB\x82\xA8",
     .defaultValue = "0", .parse = SetCount<&O::uploads, Catalogue::kUploads>},
    {.flag = "--takedowns", .argument = "N",
     .help = "take down the first N files of every search's listing (0 to 1000): rows gone "
             "since a run before",
     .defaultValue = "0", .parse = SetCount<&O::takedowns, 1000>},
    {.flag = "--help", .alias = "-h", .help = "print this help", .parse = SetHelp},

    {.flag = "--error-from-page", .argument = "N",
     .help = "result pages from the N-th on answer 500", .defaultValue = "0",
     .defaultNote = "never", .fault = true, .parse = SetFault},
    {.flag = "--drop-from-page", .argument = "N",
     .help = "result pages from the N-th on send half their rows, then close the connection",
     .defaultValue = "0", .defaultNote = "never", .fault = true, .parse = SetFault},
    {.flag = "--slow-from-page", .argument = "N",
     .help = "only result pages from the N-th on wait --slow-ms", .defaultValue = "0",
     .defaultNote = "every response waits", .fault = true, .parse = SetFault},
    {.flag = "--loop-from-page", .argument = "N",
     .help = "result pages from the N-th on carry a \"\xEB\x8B\xA4\xEC\x9D\x8C\" that loads the "
             "same page again",
     .defaultValue = "0", .defaultNote = "never", .fault = true, .parse = SetFault},
    {.flag = "--bad-pages", .argument = "on|off",
     .help = "on: search \"bad:malformed\", \"bad:open-tag\", \"bad:huge-cell\", "
             "\"bad:10000-rows\", \"bad:nested\" or \"bad:surrogate-nul\" for a hostile result "
             "page",
     .defaultValue = "off", .fault = true, .parse = SetFault},
    {.flag = "--huge-cell-mb", .argument = "N",
     .help = "the cell of \"bad:huge-cell\" is N MiB (1 to 4096)", .defaultValue = "1",
     .fault = true, .parse = SetFault},
    {.flag = "--fail-once-at", .argument = "N",
     .help = "the N-th result page answers an error once instead of the page; the next "
             "request, even for the same address, is served",
     .repeatable = true, .fault = true, .parse = SetFault},
    {.flag = "--fail-once-status", .argument = "S",
     .help = "that error: 503, 429, 500 or 408", .defaultValue = "503", .fault = true,
     .parse = SetFault},
    {.flag = "--hang-once-at", .argument = "N",
     .help = "the N-th result page comes with a script that never ends: it never finishes "
             "loading",
     .repeatable = true, .fault = true, .parse = SetFault},
    {.flag = "--retry-after", .argument = "N",
     .help = "every 503 and 429 carries \"Retry-After: N\" (seconds)",
     .defaultNote = "no such header", .fault = true, .parse = SetFault},
    {.flag = "--session-pages", .argument = "K",
     .help = "a session sees K result pages; asking for one more ends it and answers the login "
             "form at the search address",
     .defaultValue = "0", .defaultNote = "no limit", .fault = true, .parse = SetFault},
    {.flag = "--popups", .argument = "KIND",
     .help = "how result pages ask for a new window: notice (the first one opens the notice), "
             "or from every one: open (window.open), link (a click on a link aimed at _blank), "
             "form (a form aimed at _blank), chain (a pop-up that opens another)",
     .defaultValue = "notice", .fault = true, .parse = SetFault},
    {.flag = "--error-keyword", .argument = "KW",
     .help = "every result page of the keyword KW answers 500", .repeatable = true,
     .fault = true, .parse = SetFault},
    {.flag = "--stall-keyword", .argument = "KW",
     .help = "every result page of KW after its first never finishes loading",
     .repeatable = true, .fault = true, .parse = SetFault},
    {.flag = "--formless-results", .argument = "on|off",
     .help = "on: result pages carry no search form; only the main page has the keyword box "
             "and the search link",
     .defaultValue = "off", .fault = true, .parse = SetFault},
};
// clang-format on

constexpr std::size_t kHelpColumn = 24;
constexpr std::size_t kWidth = 79;

// Columns a text takes on a terminal: a Hangul syllable takes two.
std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts each character once,
    // at its first byte.
    if ((byte & 0xC0) == 0x80) continue;
    // A first byte of 0xE0 or more opens a sequence of three or four bytes, counted as two
    // columns. The six-byte keyword in the help of --uploads has two such bytes and so counts 4.
    columns += byte >= 0xE0 ? 2 : 1;
  }
  return columns;
}

// `text` broken at spaces into lines of at most kWidth columns, the first
// starting after `head`, every later one at `indent`.
std::string Wrapped(std::string head, std::string_view text, std::size_t indent) {
  std::string out = std::move(head);
  std::size_t column = Columns(out);
  // A head that ends in its padding takes the first word right after it.
  bool lineEmpty = out.empty() || out.back() == ' ';
  while (!text.empty()) {
    // Without a further space, find gives npos, and the minimum makes the rest of the text the
    // last word. The same cap two lines down keeps remove_prefix from running past the end.
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // The 1 is the space before the word: at column 70 a word of 8 columns ends at 79 and stays,
    // one of 9 moves to the next line. A word too wide for any line is put whole on an empty one,
    // not split.
    if (!lineEmpty && column + 1 + Columns(word) > kWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += Columns(word);
    lineEmpty = false;
  }
  return out + "\n";
}

std::string HelpLine(const SiteFlag& f) {
  std::string head = "  " + std::string(f.flag);
  if (!f.argument.empty()) head += " " + std::string(f.argument);
  if (!f.alias.empty()) head += ", " + std::string(f.alias);
  // Pads to the help column, or by one space when the head already reaches it: "  --port N" grows
  // from 10 to 24 characters, "  --formless-results on|off" from 27 to 28. The head thus ends in a
  // space, which Wrapped relies on to add none of its own.
  head.resize(std::max(head.size() + 1, kHelpColumn), ' ');
  std::string text(f.help);
  if (!f.variable.empty()) text += " (else " + std::string(f.variable) + ")";
  // Value and note may each be missing: --port gives "; default: 0, any free port", --access-log
  // just "; default: standard error".
  if (!f.defaultValue.empty() || !f.defaultNote.empty()) {
    text += "; default: " + std::string(f.defaultValue);
    if (!f.defaultValue.empty() && !f.defaultNote.empty()) text += ", ";
    text += f.defaultNote;
  }
  if (f.repeatable) text += "; give it again for more";
  return Wrapped(head, text, kHelpColumn);
}

}  // namespace

std::span<const SiteFlag> SiteFlagTable() {
  // The array has static storage, so the span stays valid for the whole run.
  return kFlags;
}

// Names must match exactly, so "--port=80" finds nothing. The result points into kFlags and is
// null when no entry matches.
const SiteFlag* FindSiteFlag(std::string_view name) {
  // The test for an empty alias keeps an empty argument from matching the entries that have none.
  for (const SiteFlag& f : kFlags)
    if (f.flag == name || (!f.alias.empty() && f.alias == name)) return &f;
  return nullptr;
}

std::string SiteUsage() {
  // Switches and fault modes are left out of the synopsis; the latter are summed up as "[fault
  // modes]".
  std::string synopsis;
  for (const SiteFlag& f : kFlags)
    if (!f.fault && !f.argument.empty())
      synopsis += (synopsis.empty() ? "[" : " [") + std::string(f.flag) + " " +
                  std::string(f.argument) + "]";
  // The head is 26 characters and Wrapped adds a space, so an indent of 27 lines later rows up
  // under the first bracket.
  std::string usage = Wrapped("usage: harvester-demo-site", synopsis + " [fault modes]", 27);
  for (const SiteFlag& f : kFlags)
    if (!f.fault) usage += HelpLine(f);
  // With an empty head the note starts at the left margin, without a leading space.
  usage += Wrapped("", kFaultModesNote, 0);
  for (const SiteFlag& f : kFlags)
    if (f.fault) usage += HelpLine(f);
  return usage + std::string(kAccountNote) + "\n";
}

// Flags taken before a refused one stay in `into`; nothing is rolled back on an error.
std::optional<std::string> ReadSiteFlags(const std::vector<std::string>& args,
                                         SiteCommandLine& into) {
  const std::string seeHelp = "; see harvester-demo-site --help";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const SiteFlag* flag = FindSiteFlag(args[i]);
    if (!flag) return "unknown option " + args[i] + seeHelp;
    std::string value;
    if (!flag->argument.empty()) {
      if (i + 1 >= args.size())
        return std::string(flag->flag) + " needs a value (" + std::string(flag->argument) + ")" +
               seeHelp;
      // The next argument is taken whatever it looks like: "--user --port" sets the user id to
      // "--port". Advancing i here keeps the loop from reading the value as a flag.
      value = args[++i];
    }
    std::string why;
    // The parser gets the table's name for the flag, not the alias that may have been typed. When
    // it leaves `why` empty the colon is dropped: "bad option --items 0; see harvester-demo-site
    // --help".
    if (!flag->parse(flag->flag, value, into, why))
      return "bad option " + std::string(flag->flag) + " " + value + (why.empty() ? "" : ": ") +
             why + seeHelp;
    // Whatever follows --help is not looked at: the help is all it asks for.
    if (into.help) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace site
