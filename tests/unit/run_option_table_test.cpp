// The option table as the operator meets it: each option under its flag, its
// config key and its variable; the loader that reads them asks nobody for the
// password; the password asked for only when nothing else gives it; and the
// demo's few options read by the same rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fakes/FakePasswordSource.h"
#include "fakes/TempDir.h"
#include "settings/OptionTable.h"
#include "settings/Options.h"
#include "settings/Password.h"

namespace fs = std::filesystem;

namespace {

// One row per option: `given` goes in through the flag, the config key and the variable in turn,
// and `read` must then show `held`. An empty `configKey` or `variable` drops that way in, so the
// row states which names exist as well as what they accept.
struct OptionCase {
  const char* flag;
  const char* configKey;  // "": none
  const char* variable;   // "": none
  std::string given;      // a value it takes ("" for a switch)
  std::string held;       // what the options hold then, as `read` shows it
  std::string refused;    // a value it refuses; "": it takes any text
  // Turns the field concerned into text, so that one string comparison serves numbers, paths,
  // lists and switches alike. The rows fill it with lambdas that capture nothing, since others do
  // not convert to a plain function pointer.
  std::string (*read)(const run::RunOptions&);
};

// Joined with commas so that an entry too many shows: a list holding rows.csv twice reads
// "rows.csv,rows.csv" and fails against "rows.csv". A leading empty path leaves no trace, because
// the comma depends on the text gathered so far.
std::string Paths(const std::vector<fs::path>& paths) {
  std::string shown;
  for (const fs::path& p : paths) shown += (shown.empty() ? "" : ",") + p.string();
  return shown;
}

// Same joining as Paths, for lists of plain text. The keywords file of the fixture comes out as
// "first,second", which checks the order of its lines along with their content.
std::string Texts(const std::vector<std::string>& texts) {
  std::string shown;
  for (const std::string& t : texts) shown += (shown.empty() ? "" : ",") + t;
  return shown;
}

// A keywords file the case for --keywords-file names; relative, so that the
// case's value reads the same in any work folder.
const char kKeywordsFile[] = "keywords.txt";

// clang-format off
const OptionCase kOptionCases[] = {
    {"--site", "site", "HARVESTER_SITE", "http://given.test/", "http://given.test/",
     "given.test/", [](const run::RunOptions& o) { return o.site; }},
    {"--user", "user", "HARVESTER_USER", "given-user", "given-user", "",
     [](const run::RunOptions& o) { return o.user; }},
    {"--keyword", "", "", "OST", "OST", "",
     [](const run::RunOptions& o) { return Texts(o.keywords); }},
    {"--keywords-file", "", "", kKeywordsFile, "first,second", "missing.txt",
     [](const run::RunOptions& o) { return Texts(o.keywords); }},
    {"--export", "export", "", "rows.csv", "rows.csv", "rows.txt",
     [](const run::RunOptions& o) { return Paths(o.exports); }},
    {"--password-file", "password-file", "HARVESTER_PASSWORD_FILE", "/keys/pw", "/keys/pw", "",
     [](const run::RunOptions& o) { return o.passwordFile.string(); }},
    {"--snapshot-dir", "snapshot-dir", "", "/shots", "/shots", "",
     [](const run::RunOptions& o) { return o.snapshotDir.string(); }},
    {"--delay-ms", "delay-ms", "", "250", "250", "soon",
     [](const run::RunOptions& o) { return std::to_string(o.delayMs); }},
    {"--max-pages", "max-pages", "", "7", "7", "-3",
     [](const run::RunOptions& o) { return std::to_string(o.maxPages); }},
    {"--page-timeout-ms", "page-timeout-ms", "", "100", "100", "99",
     [](const run::RunOptions& o) { return std::to_string(o.pageTimeoutMs); }},
    {"--encoding", "encoding", "", "utf-8", "utf-8", "latin1",
     [](const run::RunOptions& o) {
       // Any encoding other than Utf8 reads as "cp949" here, so the row shows that the value moved
       // to UTF-8, not which other one was held.
       return std::string(o.encoding == text::Encoding::Utf8 ? "utf-8" : "cp949");
     }},
    {"--browser", "browser", "HARVESTER_BROWSER", "/opt/chromium", "/opt/chromium", "",
     [](const run::RunOptions& o) { return o.browser.string(); }},
    {"--browser-endpoint", "browser-endpoint", "HARVESTER_BROWSER_ENDPOINT", "http://h:9222",
     "http://h:9222", "", [](const run::RunOptions& o) { return Texts(o.browserEndpoints); }},
    {"--webdriver", "webdriver", "HARVESTER_WEBDRIVER", "http://grid:4444", "http://grid:4444", "",
     [](const run::RunOptions& o) { return o.webdriver; }},
    {"--jobs", "jobs", "", "4", "4", "0",
     [](const run::RunOptions& o) { return std::to_string(o.jobs); }},
    {"--browsers", "browsers", "", "2", "2", "17",
     [](const run::RunOptions& o) { return std::to_string(o.browsers); }},
    {"--viewport", "viewport", "", "800x600", "800x600", "99x634",
     [](const run::RunOptions& o) {
       // Both numbers go into one text, so swapped fields show up: 800x600 would read "600x800".
       return std::to_string(o.viewportWidth) + "x" + std::to_string(o.viewportHeight);
     }},
    {"--max-message-mb", "max-message-mb", "", "8", "8", "0",
     [](const run::RunOptions& o) { return std::to_string(o.maxMessageMb); }},
    {"--retries", "retries", "", "0", "0", "-1",
     [](const run::RunOptions& o) { return std::to_string(o.retries); }},
    {"--resume", "", "", "", "on", "",
     [](const run::RunOptions& o) { return std::string(o.resume ? "on" : "off"); }},
    {"--discard-unfinished", "", "", "", "on", "",
     [](const run::RunOptions& o) { return std::string(o.discardUnfinished ? "on" : "off"); }},
    {"--summary", "summary", "", "run.json", "run.json", "",
     [](const run::RunOptions& o) { return o.summaryFile.string(); }},
    {"--archive", "archive", "", "runs.db", "runs.db", "",
     [](const run::RunOptions& o) { return o.archive.string(); }},
    {"--export-new", "export-new", "", "new.jsonl", "new.jsonl", "new.txt",
     [](const run::RunOptions& o) { return Paths(o.exportNew); }},
    {"--export-gone", "export-gone", "", "gone.csv", "gone.csv", "gone.txt",
     [](const run::RunOptions& o) { return Paths(o.exportGone); }},
    {"--notify", "notify", "", "http://hook.test/h?t=1", "http://hook.test/h?t=1", "",
     [](const run::RunOptions& o) { return o.notify; }},
    {"--verbose", "", "", "", "on", "",
     [](const run::RunOptions& o) { return std::string(o.verbose ? "on" : "off"); }},
    {"--help", "", "", "", "on", "",
     [](const run::RunOptions& o) { return std::string(o.help ? "on" : "off"); }},
};
// clang-format on

void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << c.flag;
}

// Runs one row of kOptionCases per test. googletest builds a new fixture for each, so the work
// folder and the environment of one option do not reach the next.
class EachOption : public ::testing::TestWithParam<OptionCase> {
 protected:
  // The keywords file has to exist before any Load, as the --keywords-file row names it by a
  // relative path. Its comment line must not come back as a keyword: the row expects
  // "first,second".
  EachOption() {
    std::ofstream(work.path() / kKeywordsFile) << "first\n# not this\nsecond\n";
    // Points the config path into the work folder, away from the configuration of whoever runs the
    // tests. No file is written there: config text is handed to Load directly, and the path
    // matters for the refusal message that names it.
    env["XDG_CONFIG_HOME"] = (work.path() / "config").string();
  }

  // The settings a run needs besides the option of the case, as flags; none
  // for the option itself, so that the layer under test is the only one.
  std::vector<std::string> Base() const {
    // For --jobs this gives both --site and --user; for --site it gives just the user. Were the
    // option under test also given here as a flag, its config and variable layers would compete
    // with that flag.
    std::vector<std::string> args;
    if (std::string(GetParam().flag) != "--site") args = {"--site", "http://base.test/"};
    if (std::string(GetParam().flag) != "--user") {
      args.push_back("--user");
      args.push_back("base-user");
    }
    return args;
  }
  // Puts the case's own arguments behind those of Base. Without `config` the loader is told there
  // is no config text, which differs from an empty one.
  run::LoadedSettings Load(std::vector<std::string> extra,
                           std::optional<std::string> config = std::nullopt) const {
    std::vector<std::string> args = Base();
    args.insert(args.end(), extra.begin(), extra.end());
    return run::LoadRunOptions({args, env, std::move(config)});
  }

  fakes::ScopedWorkDir work;
  // Changed by the test body for the variable layer and read by Load at the moment of the call, so
  // what is set here counts for the loads that follow until it is erased.
  run::Environment env;
};

// Gives the option through one layer at a time and expects the same held value from each, then
// checks that a bad value is refused with a message the operator can act on. An ASSERT that fails
// in the loop ends the test, so later layers are not tried.
TEST_P(EachOption, IsReadFromItsFlagConfigKeyAndVariable) {
  const OptionCase& c = GetParam();
  const run::Option* option = run::FindOption(run::RunOptionTable(), c.flag);
  ASSERT_NE(option, nullptr);
  // The names operators put in scripts and config files.
  EXPECT_EQ(option->configKey, c.configKey);
  EXPECT_EQ(option->variable, c.variable);
  // An option without an argument name is a switch. This decides below whether a value is passed
  // along with the flag and which kind of refusal is tested.
  const bool isSwitch = option->argument.empty();

  // One way to give the option: arguments, config text or an environment variable. The parts a
  // layer does not use stay empty, so that a value found in the options can have come from one
  // place.
  struct Layer {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> config;
    const char* variable;
  };
  // For --jobs the arguments are "--jobs" and "4", for --resume the flag alone. This layer is
  // there for each option; those added after it depend on the row.
  std::vector<Layer> layers = {
      {"flag",
       isSwitch ? std::vector<std::string>{c.flag} : std::vector<std::string>{c.flag, c.given},
       std::nullopt, ""}};
  if (!isSwitch) layers.push_back({"flag=", {std::string(c.flag) + "=" + c.given}, {}, ""});
  // Written as an operator would write the line, with spaces around the equals sign, so "jobs = 4"
  // must hold "4" without them.
  if (*c.configKey)
    layers.push_back({"config", {}, std::string(c.configKey) + " = " + c.given, ""});
  if (*c.variable) layers.push_back({"variable", {}, std::nullopt, c.variable});
  for (const Layer& layer : layers) {
    SCOPED_TRACE(layer.name);
    // Set for this load and erased right after it, before the assertions. Left in place, it would
    // also take part in the refusal checks further down, where the flag or the config key should
    // be the sole source.
    if (*layer.variable) env[layer.variable] = c.given;
    const run::LoadedSettings loaded = Load(layer.args, layer.config);
    if (*layer.variable) env.erase(layer.variable);
    ASSERT_FALSE(loaded.error) << loaded.error->message;
    EXPECT_EQ(c.read(loaded.options), c.held);
    EXPECT_TRUE(loaded.warnings.empty());
  }

  // No refused value means either a switch or an option that takes any text. The switch gets its
  // own check, the other has nothing to refuse, and both leave the test here.
  if (c.refused.empty()) {
    if (isSwitch) {  // a switch has no value to refuse but the one it is given
      // For --resume this passes "--resume=yes". The message has to name the flag, as the value
      // alone would not tell the operator which argument to change.
      const run::LoadedSettings loaded = Load({std::string(c.flag) + "=yes"});
      ASSERT_TRUE(loaded.error);
      EXPECT_NE(loaded.error->message.find(c.flag), std::string::npos) << loaded.error->message;
    }
    return;
  }
  // A refusal shows what was refused, and where it was given.
  const run::LoadedSettings byFlag = Load({c.flag, c.refused});
  ASSERT_TRUE(byFlag.error) << c.refused;
  const std::string& said = byFlag.error->message;
  // Looks for the value in quotes or between spaces, not bare: the "0" refused by --jobs would
  // otherwise be found inside a number such as 10 in the message.
  EXPECT_TRUE(said.find("\"" + c.refused + "\"") != std::string::npos ||
              said.find(" " + c.refused + " ") != std::string::npos)
      << said;
  // A value from the config file must be refused with the path of that file. The path is worked
  // out from the same `env` that Load uses, so both sides agree on the folder. Rows without a
  // config key have nothing to check here.
  if (*c.configKey) {
    const run::LoadedSettings byConfig = Load({}, std::string(c.configKey) + " = " + c.refused);
    ASSERT_TRUE(byConfig.error) << c.refused;
    EXPECT_NE(byConfig.error->message.find(run::ConfigFilePath(env).string()), std::string::npos)
        << byConfig.error->message;
  }
}

// googletest takes letters, digits and underscores in these names, so the leading dashes are cut
// and the inner ones dropped: --browser-endpoint becomes "browserendpoint". The results must stay
// distinct, as duplicate names are rejected.
INSTANTIATE_TEST_SUITE_P(RunOptions, EachOption, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) {
                           std::string name;
                           for (char ch : std::string(info.param.flag).substr(2))
                             if (ch != '-') name += ch;
                           return name;
                         });

// An option added to the table without a row in kOptionCases fails here. The other direction is
// covered by EachOption, where a row whose flag is not in the table finds no option.
TEST(OptionTable, EveryOptionHasACaseAbove) {
  for (const run::Option& o : run::RunOptionTable()) {
    bool covered = false;
    for (const OptionCase& c : kOptionCases) covered = covered || o.flag == c.flag;
    EXPECT_TRUE(covered) << o.flag << " is in the table but not in kOptionCases";
  }
}

// --- the password, apart from the loader ---

TEST(Loader, SettlesEverythingButThePasswordWithoutAsking) {
  // The password file named here need not exist: the load succeeds and keeps the path, which shows
  // that the loader does not open it. Reading it is left to ResolvePassword, tested below.
  const run::LoadedSettings loaded = run::LoadRunOptions(
      {{"--site", "http://site.test/", "--user", "op", "--password-file", "/nowhere/pw"},
       {{"HOME", "/nonexistent"}},
       std::nullopt});
  ASSERT_FALSE(loaded.error) << loaded.error->message;
  EXPECT_EQ(loaded.options.passwordFile, "/nowhere/pw");
  EXPECT_TRUE(loaded.options.password.empty());
}

// How the password file is set up: no path in the options, a file with mode 0600, or one with mode
// 0644.
enum class PasswordFile { kNone, kOwnerOnly, kOthersCanRead };

// What each source would answer and what must come of it. `typed` is filled even where nobody
// should be asked, so that a wrong turn to the prompt shows both in `asked` and in the password.
struct AskCase {
  const char* why;
  std::optional<std::string> variable;  // HARVESTER_PASSWORD
  PasswordFile file;
  std::optional<std::string> typed;  // the source's answer
  int asked;
  std::string password;  // "": refused
  const char* said;      // in the refusal
};

void PrintTo(const AskCase& c, std::ostream* os) {
  *os << c.why;
}

// Distinct enough to be searched for in a message, which is how the test sees that a refusal does
// not quote the file.
const char kFromFile[] = "from-the-file-3";
const char kUnanswered[] = "no password was given";

class PasswordResolution : public ::testing::TestWithParam<AskCase> {
 protected:
  fakes::ScopedWorkDir work;
};

// Sets up the sources a case names, resolves once, and checks the count of questions, the outcome
// and, on refusal, that no password was left in the options.
TEST_P(PasswordResolution, AsksOnlyWhenNeitherVariableNorFileGivesIt) {
  const AskCase& c = GetParam();
  run::RunOptions options;
  options.site = "http://site.test/";
  options.user = "kim";
  if (c.file != PasswordFile::kNone) {
    options.passwordFile = work.path() / "pw";
    // The line end written here is not part of the password: the cases expect kFromFile without
    // it. The mode is set explicitly afterwards because the one a new file gets depends on the
    // umask.
    std::ofstream(options.passwordFile) << kFromFile << "\n";
    ::chmod(options.passwordFile.c_str(), c.file == PasswordFile::kOwnerOnly ? 0600 : 0644);
  }
  run::Environment env;
  // An empty variable is set, not left out, and still counts as giving nothing:
  // "empty_variable_then_file" goes on to the file, "empty_answer" to the prompt.
  if (c.variable) env["HARVESTER_PASSWORD"] = *c.variable;
  fakes::FakePasswordSource source(c.typed);

  const auto error = run::ResolvePassword(options, env, source, kUnanswered);
  EXPECT_EQ(source.asked, c.asked);
  // Whoever is asked must be told which account and site the password is for, so both have to
  // reach the source unchanged.
  if (source.asked) {
    EXPECT_EQ(source.askedUser, "kim");
    EXPECT_EQ(source.askedSite, "http://site.test/");
  }
  // In the refusals the reason must be named without showing the secret. This matters for the file
  // others can read, where a password does exist but must be neither used nor quoted.
  if (c.password.empty()) {
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find(c.said), std::string::npos) << error->message;
    EXPECT_EQ(error->message.find(kFromFile), std::string::npos) << error->message;
    EXPECT_TRUE(options.password.empty());
  } else {
    ASSERT_FALSE(error) << error->message;
    EXPECT_EQ(options.password, c.password);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sources, PasswordResolution, ::testing::Values(
    AskCase{"variable", "from-env", PasswordFile::kNone, "typed", 0, "from-env", ""},
    AskCase{"variable_over_file", "from-env", PasswordFile::kOwnerOnly, "typed", 0, "from-env", ""},
    AskCase{"file", std::nullopt, PasswordFile::kOwnerOnly, "typed", 0, kFromFile, ""},
    AskCase{"empty_variable_then_file", "", PasswordFile::kOwnerOnly, "typed", 0, kFromFile, ""},
    AskCase{"bad_file_is_not_passed_over", std::nullopt, PasswordFile::kOthersCanRead, "typed", 0,
            "", "chmod 600"},
    AskCase{"asked_when_nothing_else", std::nullopt, PasswordFile::kNone, "typed", 1, "typed", ""},
    AskCase{"declined", std::nullopt, PasswordFile::kNone, std::nullopt, 1, "", kUnanswered},
    AskCase{"empty_answer", "", PasswordFile::kNone, "", 1, "", kUnanswered}),
    [](const ::testing::TestParamInfo<AskCase>& info) { return std::string(info.param.why); });
// clang-format on

// --- harvester demo ---

TEST(DemoOptions, AreReadByTheRunsRules) {
  // `said` decides which half of a case counts: with a text, the refusal must contain it and the
  // values behind it are ignored; with nullptr, the three values are compared.
  struct Case {
    std::vector<std::string> args;
    const char* said;  // in the refusal; nullptr: taken
    int maxPages, delayMs;
    const char* browser;
  };
  const Case cases[] = {
      {{"--max-pages", "3", "--delay-ms", "0", "--browser", "/b/chromium"},
       nullptr,
       3,
       0,
       "/b/chromium"},
      {{"--max-pages=2"}, nullptr, 2, 1000, ""},
      {{"--max-pages", "3abc"}, "--max-pages", 0, 0, ""},
      {{"--delay-ms", "-5"}, "--delay-ms", 0, 0, ""},
      {{"--max-pages"}, "--max-pages", 0, 0, ""},
      {{"--site", "http://a.test/"},
       "unknown demo option --site; see harvester demo --help",
       0,
       0,
       ""},
      {{"--keyword", "x"}, "unknown demo option --keyword", 0, 0, ""},
  };
  // The command name and the noun shape the refusals: together they give "unknown demo option
  // --site; see harvester demo --help". --site is an option of a run, but is not in the demo's
  // table.
  const run::FlagSet demo{run::DemoOptionTable(), "harvester demo", "demo option"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    // New for each case, so that "--max-pages=2" alone must show a delay of 1000 and no browser,
    // not the 0 and the path the case before it set.
    run::RunOptions options;
    const auto error = run::ApplyFlags(c.args, demo, options, run::ReadWholeFile);
    if (c.said) {
      ASSERT_TRUE(error);
      EXPECT_NE(error->message.find(c.said), std::string::npos) << error->message;
      continue;
    }
    ASSERT_FALSE(error) << error->message;
    EXPECT_EQ(options.maxPages, c.maxPages);
    EXPECT_EQ(options.delayMs, c.delayMs);
    EXPECT_EQ(options.browser, c.browser);
  }
}

}  // namespace
