// The manual pages and the bash completion are made from the option tables:
// every option of each table is in its page and its completion, an entry
// says all the table says of its option, and the pages the build made render
// without a warning.
#include "cli/Manual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/Subprocess.h"
#include "fakes/TempDir.h"
#include "journal/Journal.h"
#include "settings/OptionTable.h"
#include "site/CommandLine.h"
#include "summary/ExitCodes.h"

namespace {

// Text as the pages write it in roff: "-" as "\-", "\" as "\e".
std::string Roff(std::string_view text) {
  std::string out;
  // Escapes in one pass, so the backslash it adds is not itself escaped: "--site" becomes
  // "\-\-site". Replacing "-" first and "\" afterwards would give "\e-" instead.
  for (char c : text) out += c == '-' ? "\\-" : c == '\\' ? "\\e" : std::string(1, c);
  return out;
}

// The part of `page` from the line `start` to the next heading of the same
// kind (".SH" or ".SS"), or to the end.
std::string Section(const std::string& page, const std::string& start) {
  // The heading must be a whole line, so .SH FILES does not match a longer heading that begins the
  // same way, and one on the page's very first line is not found. The part returned starts with
  // the line break before the heading.
  const std::size_t from = page.find("\n" + start + "\n");
  if (from == std::string::npos) return "";
  const std::string kind = start.substr(0, 3);
  std::size_t to = page.find("\n" + kind + " ", from + 1);
  // An .SS part also ends where its .SH part does. npos is the largest size_t, so min takes
  // whichever heading exists, or npos when neither does. An .SH part, in contrast, keeps the .SS
  // parts inside it.
  if (kind == ".SS") to = std::min(to, page.find("\n.SH ", from + 1));
  return page.substr(from, to == std::string::npos ? std::string::npos : to + 1 - from);
}

// Where an option's entry starts: its flag in bold as a tagged paragraph's tag.
std::string EntryHead(std::string_view flag) {
  // The closing \fR is part of the match, so a flag that is the beginning of another, as --delay
  // would be beside --delay-ms, does not find the longer one's entry.
  return ".TP\n\\fB" + Roff(flag) + "\\fR";
}

struct TableCase {
  const char* section;
  std::span<const run::Option> (*table)();
  bool readsSources;  // the command reads the config file and the environment
};

TEST(ManualPage, EveryOptionOfEachTableIsInItsSectionWithConfigKeyAndVariable) {
  const std::string page = run::HarvesterManPage();
  for (const TableCase& c :
       {TableCase{".SS \"harvester and harvester run\"", run::RunOptionTable, true},
        TableCase{".SS \"harvester demo\"", run::DemoOptionTable, false},
        TableCase{".SS \"harvester report\"", run::ReportOptionTable, true}}) {
    const std::string section = Section(page, c.section);
    ASSERT_FALSE(section.empty()) << c.section;
    for (const run::Option& o : c.table()) {
      const std::size_t at = section.find(EntryHead(o.flag));
      ASSERT_NE(at, std::string::npos) << c.section << " " << o.flag;
      // The entry runs to the next tagged paragraph. For the last one find gives npos, and npos -
      // at is still no less than what remains, so substr stops at the section's end.
      const std::string entry = section.substr(at, section.find("\n.TP\n", at + 1) - at);
      const bool configKey =
          entry.find("Config file: \\fB" + Roff(o.configKey) + " =\\fR") != std::string::npos;
      // Compared both ways: a key the table has must be named, and none may be named where the
      // table has none. The demo's entries must name none at all, since readsSources is false
      // there.
      EXPECT_EQ(configKey, c.readsSources && !o.configKey.empty()) << entry;
      const bool variable =
          entry.find("Environment: \\fB" + Roff(o.variable) + "\\fR") != std::string::npos;
      EXPECT_EQ(variable, c.readsSources && !o.variable.empty()) << entry;
      if (!o.alias.empty()) {
        EXPECT_NE(entry.find(", \\fB" + Roff(o.alias) + "\\fR"), std::string::npos) << entry;
      }
    }
  }
  // The environment section names every variable that stands for a flag.
  const std::string environment = Section(page, ".SH ENVIRONMENT");
  for (const run::Option& o : run::RunOptionTable()) {
    if (!o.variable.empty()) {
      EXPECT_NE(environment.find("\\fB" + Roff(o.variable) + "\\fR"), std::string::npos)
          << o.variable;
    }
  }
}

struct EntryCase {
  const char* flag;
  std::string entry;  // in full, as the page writes it
};

TEST(ManualPage, AnEntrySaysAllTheTableSaysOfItsOption) {
  const std::string page = run::HarvesterManPage();
  const std::string run = Section(page, ".SS \"harvester and harvester run\"");
  // The entries are typed out here instead of being built with Roff and the table, so a mistake
  // shared by page and helper shows. Between them they cover a unit, a required option, a default
  // with a note, a repeatable option and an alias.
  for (const EntryCase& c : {
           EntryCase{"--delay-ms",
                     ".TP\n\\fB\\-\\-delay\\-ms\\fR \\fIN\\fR\n"
                     "Wait between a loaded page and the search or harvest on it, in "
                     "milliseconds.\n.br\n"
                     "Takes a whole number of milliseconds.\n.br\n"
                     "Default: \\fB1000\\fR.\n.br\n"
                     "Config file: \\fBdelay\\-ms =\\fR \\fIN\\fR\n"},
           EntryCase{"--site",
                     ".TP\n\\fB\\-\\-site\\fR \\fIURL\\fR\n"
                     "Address of the site's home page, ending in \"/\".\n.br\n"
                     "Required.\n.br\n"
                     "Config file: \\fBsite =\\fR \\fIURL\\fR\n.br\n"
                     "Environment: \\fBHARVESTER_SITE\\fR\n"},
           EntryCase{"--max-pages",
                     ".TP\n\\fB\\-\\-max\\-pages\\fR \\fIN\\fR\n"
                     "Stop each keyword's search after N harvested result pages.\n.br\n"
                     "Takes a whole number.\n.br\n"
                     "Default: \\fB0\\fR (no limit).\n.br\n"
                     "Config file: \\fBmax\\-pages =\\fR \\fIN\\fR\n"},
           // The default keyword stays Korean text in the page.
           EntryCase{"--keyword",
                     ".TP\n\\fB\\-\\-keyword\\fR \\fITEXT\\fR\n"
                     "The search keyword; give it again for more keywords, searched one after "
                     "another.\n.br\n"
                     "May be given again for more.\n.br\n"
                     "Default: \\fB\xEA\xBD\x83\xEB\x82\xA8\\fR.\n"},
           EntryCase{"--help", ".TP\n\\fB\\-\\-help\\fR, \\fB\\-h\\fR\nPrint this help.\n"},
       }) {
    EXPECT_NE(run.find(c.entry), std::string::npos) << c.flag << ":\n" << run;
  }
}

TEST(ManualPage, ExitStatusAndFilesComeFromTheCode) {
  const std::string page = run::HarvesterManPage();
  const std::string status = Section(page, ".SH \"EXIT STATUS\"");
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(run::ExitCodeMeanings().empty());
  for (const run::ExitCodeMeaning& m : run::ExitCodeMeanings()) {
    // The code is matched up to the end of its line, so 1 is not satisfied by an entry for 13.
    EXPECT_NE(status.find(".TP\n\\fB" + std::to_string(m.code) + "\\fR\n"), std::string::npos)
        << m.code;
  }
  EXPECT_NE(status.find("130 (SIGINT)"), std::string::npos) << status;
  const std::string files = Section(page, ".SH FILES");
  for (const char* file : {util::kResultFileName, run::kJournalFile}) {
    EXPECT_NE(files.find(".TP\n\\fB" + Roff(file) + "\\fR\n"), std::string::npos) << file;
  }
  EXPECT_NE(files.find(Roff("$XDG_CONFIG_HOME/harvester/harvester.conf")), std::string::npos);
}

TEST(ManualPage, DemoSitePageListsEveryFlagOfTheSite) {
  const std::string page = run::DemoSiteManPage();
  const std::string options = Section(page, ".SH OPTIONS");
  const std::string faults = Section(page, ".SS \"Fault modes\"");
  ASSERT_FALSE(faults.empty());
  for (const site::SiteFlag& f : site::SiteFlagTable()) {
    // The site's own options before the fault modes, each fault mode among them.
    const std::string& where = f.fault ? faults : options;
    const std::size_t at = where.find(EntryHead(f.flag));
    ASSERT_NE(at, std::string::npos) << f.flag;
    if (!f.fault) {
      // options also contains the Fault modes part, so finding a flag in it is not enough: its
      // entry must lie before that heading. at is a position in options here, as where is options
      // for any flag that is not a fault.
      EXPECT_LT(at, options.find(".SS \"Fault modes\"")) << f.flag;
    }
    if (!f.variable.empty()) {
      EXPECT_NE(Section(page, ".SH ENVIRONMENT").find("\\fB" + Roff(f.variable) + "\\fR"),
                std::string::npos)
          << f.variable;
    }
  }
}

// ---- the files the build made -----------------------------------------------

std::filesystem::path Built(const char* file) {
  return fakes::BinaryDir() / file;
}

TEST(ManualPage, TheBuildMadeThePagesAndCompletionOfTheseTables) {
  // Compared byte for byte, so a page or completion left over from an earlier state of the tables
  // fails the test.
  EXPECT_EQ(fakes::ReadFile(Built("man/harvester.1")), run::HarvesterManPage());
  EXPECT_EQ(fakes::ReadFile(Built("man/harvester-demo-site.1")), run::DemoSiteManPage());
  EXPECT_EQ(fakes::ReadFile(Built("completion/harvester")), run::HarvesterCompletion());
}

// `command` run by the shell, with "$0" standing for `argument`.
fakes::ProcessResult Shell(const std::string& command, const std::string& argument = "sh") {
  // The word after the command becomes $0 for sh -c. A path passed this way needs no quoting of
  // its own and stays one word inside "$0", even with spaces in it.
  return fakes::RunProcess({"/bin/sh", "-c", command, argument}, ".", {});
}

struct RenderCase {
  const char* file;
  std::vector<std::string> texts;  // Korean text the rendered page keeps
};

TEST(ManualPage, BuiltPagesRenderWithoutWarningsAndKeepTheirKoreanText) {
  if (Shell("command -v groff").exitCode != 0) GTEST_SKIP() << "groff is not installed";
  for (const RenderCase& c : {
           RenderCase{"man/harvester.1",
                      {"\xEB\x8B\xA4\xEC\x9D\x8C", "\xEA\xB2\x80\xEC\x83\x89",
                       "\xEA\xBD\x83\xEB\x82\xA8"}},  // 다음, 검색, 꽃남
           RenderCase{"man/harvester-demo-site.1", {"\xEB\x8B\xA4\xEC\x9D\x8C"}},
       }) {
    // As man-db reads a UTF-8 page: preconv first, every warning on.
    const fakes::ProcessResult rendered =
        Shell("groff -k -man -ww -Tutf8 \"$0\"", Built(c.file).string());
    EXPECT_EQ(rendered.exitCode, 0) << c.file;
    // groff can warn and still exit with 0, so the error output has to be empty as well.
    EXPECT_EQ(rendered.err, "") << c.file;
    for (const std::string& text : c.texts)
      EXPECT_NE(rendered.out.find(text), std::string::npos) << c.file << " " << text;
  }
}

// ---- bash completion ----------------------------------------------------------

// What the completion offers for the words of a command line, the last being
// the one completed.
std::vector<std::string> Complete(const std::filesystem::path& script,
                                  const std::vector<std::string>& words) {
  // bash normally fills COMP_WORDS and COMP_CWORD itself; here the line sets them and calls
  // _harvester directly, so no interactive shell is needed. Each word goes between single quotes
  // and so must not contain one.
  std::string line = "source '" + script.string() + "'; COMP_WORDS=(";
  for (const std::string& w : words) line += " '" + w + "'";
  // COMP_CWORD is the index of the last word: 2 for "harvester", "run", "-". words must not be
  // empty, or the size minus one would wrap round.
  line += " ); COMP_CWORD=" + std::to_string(words.size() - 1) +
          "; _harvester; printf '%s\\n' \"${COMPREPLY[@]}\"";
  // The arrays need bash itself. It runs in the current folder, and that is where the file names
  // it offers come from.
  const fakes::ProcessResult result = fakes::RunProcess({"/bin/bash", "-c", line}, ".", {});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::vector<std::string> offered;
  std::istringstream lines(result.out);
  // With nothing to offer, printf still prints one empty line, which is dropped here so that the
  // result is an empty list.
  for (std::string word; std::getline(lines, word);)
    if (!word.empty()) offered.push_back(word);
  std::sort(offered.begin(), offered.end());
  return offered;
}

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = dir_.path() / "harvester";
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before bash reads it. It comes from HarvesterCompletion(), not from the build's copy.
    std::ofstream(script_) << run::HarvesterCompletion();
    std::filesystem::create_directory(dir_.path() / "snaps");
    std::ofstream(dir_.path() / "list.txt") << "x\n";
  }
  fakes::ScopedWorkDir dir_;
  std::filesystem::path script_;
};

std::vector<std::string> FlagsOf(std::span<const run::Option> table) {
  std::vector<std::string> flags;
  for (const run::Option& o : table) {
    flags.emplace_back(o.flag);
    if (!o.alias.empty()) flags.emplace_back(o.alias);
  }
  std::sort(flags.begin(), flags.end());
  return flags;
}

TEST_F(Completion, EachCommandOffersExactlyTheFlagsOfItsTable) {
  // A lone "-" matches flags and aliases alike. Equal lists mean that a missing flag, an extra one
  // and one offered twice all fail.
  EXPECT_EQ(Complete(script_, {"harvester", "run", "-"}), FlagsOf(run::RunOptionTable()));
  EXPECT_EQ(Complete(script_, {"harvester", "demo", "-"}), FlagsOf(run::DemoOptionTable()));
  EXPECT_EQ(Complete(script_, {"harvester", "report", "-"}), FlagsOf(run::ReportOptionTable()));
  // The window reads the run's options.
  EXPECT_EQ(Complete(script_, {"harvester", "--site", "u", "-"}), FlagsOf(run::RunOptionTable()));
}

struct CompletionCase {
  const char* name;
  std::vector<std::string> words;
  std::vector<std::string> offered;  // sorted
};

TEST_F(Completion, CommandsValuesAndFileNames) {
  // bash breaks words at "=", so --summary=li reaches the completion as the three words --summary,
  // = and li; the cases with = give it in that form. An empty last word asks for whatever may
  // stand there, and an empty list means that nothing is offered.
  for (const CompletionCase& c : {
           CompletionCase{"commands", {"harvester", "r"}, {"report", "run"}},
           CompletionCase{"a command and the window's flag once", {"harvester", "--h"}, {"--help"}},
           CompletionCase{"one flag", {"harvester", "run", "--del"}, {"--delay-ms"}},
           CompletionCase{"not another command's", {"harvester", "report", "--si"}, {"--since"}},
           CompletionCase{"a file", {"harvester", "run", "--keywords-file", "li"}, {"list.txt"}},
           CompletionCase{
               "a file after =", {"harvester", "run", "--summary", "=", "li"}, {"list.txt"}},
           CompletionCase{"a folder only", {"harvester", "run", "--snapshot-dir", ""}, {"snaps"}},
           CompletionCase{
               "alternatives", {"harvester", "run", "--encoding", ""}, {"cp949", "utf-8"}},
           CompletionCase{
               "alternatives after =", {"harvester", "run", "--encoding", "=", "u"}, {"utf-8"}},
           CompletionCase{"a value of its own", {"harvester", "run", "--site", ""}, {}},
           CompletionCase{"nothing after --version", {"harvester", "--version", ""}, {}},
       }) {
    EXPECT_EQ(Complete(script_, c.words), c.offered) << c.name;
  }
}

}  // namespace
