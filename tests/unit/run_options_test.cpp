// The settings of `harvester run`: which layer wins, what a bad value says,
// and that the password never comes from a flag or the config file, never
// from a file others can read, and never shows in a message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fakes/TempDir.h"
#include "settings/OptionTable.h"
#include "settings/Options.h"
#include "settings/TerminalPassword.h"

namespace fs = std::filesystem;

namespace {

// Both secrets are unusual strings, so a find() over the messages matches them only when the value
// itself got through. The fixture puts the first into the environment map, and tests write the
// second into files and then check that it stays out of the messages.
const std::string kEnvPassword = "env-pw-4711";
const std::string kFileSecret = "file-secret-0815";
// Taken from the program's own constant, so the keyword tests follow a change of the default
// without an edit here.
const std::string kKkotnam(run::kDefaultKeyword);

// Standard input on /dev/null for the lifetime of the object, so that a run
// from a terminal never stops at the password prompt.
class StdinFromDevNull {
 public:
  // The real standard input is duplicated first, because dup2 then replaces it. The descriptor
  // from open is no longer needed after that, since STDIN_FILENO is its own duplicate. If
  // /dev/null cannot be opened, standard input stays as it was.
  StdinFromDevNull() : saved_(::dup(STDIN_FILENO)) {
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::close(null);
    }
  }
  // Puts the saved descriptor back, so later tests in the same process see the original standard
  // input. A negative saved_ means dup failed and there is nothing to restore.
  ~StdinFromDevNull() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  // A copy would hold the same saved_ number, and two destructors would then restore and close it
  // twice.
  StdinFromDevNull(const StdinFromDevNull&) = delete;
  StdinFromDevNull& operator=(const StdinFromDevNull&) = delete;

 private:
  int saved_;
};

// What one Load produced. The options are carried along even when error is set, because several
// tests check that a refused run holds no password. Warnings are kept apart from the error, since
// a run can succeed and still warn.
struct Outcome {
  std::optional<run::SettingsError> error;
  run::RunOptions options;
  std::vector<std::string> warnings;

  // Gives an empty string when there is no error, so it can be streamed into a failure message or
  // searched without checking first.
  std::string Error() const { return error ? error->message : std::string(); }
  // Every text the operator gets to read.
  std::string AllText() const {
    // The leak tests search this one string, so a new kind of operator text in Outcome has to be
    // added here or those tests will not look at it.
    std::string all = Error();
    for (const auto& w : warnings) all += "\n" + w;
    return all;
  }
};

// Settings come from a map instead of the process environment, and from a config file below a
// temporary folder. Load runs both steps, first the loader and then the password, so a test
// changes env, writes files and calls Load, in that order. The env map keeps its changes between
// several Load calls within one test.
class RunSettings : public ::testing::Test {
 protected:
  RunSettings() {
    // Points the config lookup into the temporary folder, so a config file of the person running
    // the tests is not picked up. The password is preset because a run without one is an error;
    // tests about its other sources erase it or set it empty.
    env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
    env["HARVESTER_PASSWORD"] = kEnvPassword;
  }

  // Must spell the same path that run::ConfigFilePath derives from the XDG_CONFIG_HOME set above,
  // or WriteConfig would write a file that the loader does not look at.
  fs::path ConfigFile() const { return dir.path() / "config" / "harvester" / "harvester.conf"; }
  void WriteConfig(const std::string& content) const {
    // Existing folders are no error here and the stream truncates the file, so a test may call
    // this repeatedly and each call replaces the earlier content. The stream is a temporary that
    // closes at the end of its statement, which puts the text on disk before Load reads it.
    fs::create_directories(ConfigFile().parent_path());
    std::ofstream(ConfigFile(), std::ios::binary) << content;
  }
  fs::path WriteFile(const std::string& name, const std::string& content, fs::perms mode) const {
    const fs::path file = dir.path() / name;
    std::ofstream(file, std::ios::binary) << content;
    // The mode is set after writing, so the umask has no say in it and even a 0400 file can be
    // filled first.
    fs::permissions(file, mode);
    return file;
  }
  // The settings as `harvester run` settles them: the loader, then the
  // password, asked for on a terminal that is not there.
  Outcome Load(const std::vector<std::string>& args) const {
    run::SettingsInput input{.args = args, .environment = env};
    // Has to come before LoadRunOptions, which takes the file's text and any problem in reading it
    // from the same input object.
    input.configText = run::ReadConfigFile(env, input.configProblem);
    run::LoadedSettings loaded = run::LoadRunOptions(input);
    Outcome out{loaded.error, std::move(loaded.options), std::move(loaded.warnings)};
    // An error or a request for help ends here, before the password step. This is why a refused
    // command line leaves options.password empty although the environment holds one, and why help
    // works with an empty environment.
    if (out.error || out.options.help) return out;
    run::TerminalPassword terminal;
    // Overwriting error loses nothing, since the return above has already dealt with one from the
    // loader.
    out.error = run::ResolvePassword(out.options, env, terminal, run::kNoPasswordWithoutTerminal);
    return out;
  }
  // The run arguments that every complete command line carries.
  static std::vector<std::string> With(std::vector<std::string> extra) {
    // The extra arguments go last, so With({"--delay-ms"}) ends the command line with an option
    // that has no value after it.
    std::vector<std::string> args = {"--site", "http://site.test/", "--user", "op"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Members are built before the constructor's body runs, so dir.path() is ready when env is
  // filled, and standard input is already on /dev/null.
  fakes::ScopedWorkDir dir;
  StdinFromDevNull noTerminal;
  std::map<std::string, std::string> env;
};

// --- flags > environment > config file ---

struct Layered {
  // One setting under its three names, with a different value for each layer so that the result
  // shows which layer won. The values must be ones the loader accepts without a warning; the
  // addresses for site therefore end in a slash. read is a plain function pointer, so its lambda
  // cannot capture anything.
  const char* configKey;
  const char* variable;
  const char* flag;
  std::string fromConfig, fromEnvironment, fromFlag;
  std::string (*read)(const run::RunOptions&);
};

// The test parameter is an index into this table, so a new row also needs a larger Range in the
// instantiation below. The password files named here need not exist, because the fixture's
// password variable wins over them.
const Layered kLayered[] = {
    {"site", "HARVESTER_SITE", "--site", "http://conf.test/", "http://env.test/",
     "http://flag.test/", [](const run::RunOptions& o) { return o.site; }},
    {"user", "HARVESTER_USER", "--user", "conf-user", "env-user", "flag-user",
     [](const run::RunOptions& o) { return o.user; }},
    {"browser", "HARVESTER_BROWSER", "--browser", "/conf/chromium", "/env/chromium",
     "/flag/chromium", [](const run::RunOptions& o) { return o.browser.string(); }},
    {"password-file", "HARVESTER_PASSWORD_FILE", "--password-file", "/conf/pw", "/env/pw",
     "/flag/pw", [](const run::RunOptions& o) { return o.passwordFile.string(); }},
    {"browser-endpoint", "HARVESTER_BROWSER_ENDPOINT", "--browser-endpoint", "http://conf:9222",
     "ws://env:9222/devtools/browser/e", "http://flag:9222",
     [](const run::RunOptions& o) { return o.browserEndpoint; }},
};

// Bits that add up to a set of layers: 5 is config file and flag, 6 is environment and flag, 7 is
// all three.
enum Layer { kConfig = 1, kEnvironment = 2, kFlag = 4 };

struct Layers {
  int given;    // Layer bits
  // Read only when given contains kFlag.
  bool joined;  // the flag as "--name=value" rather than two arguments
};

// Every combination from 1 to 7 occurs at least once. The flag alone (4) and all three layers (7)
// are tried in both spellings, 5 only as two arguments and 6 only as one joined argument.
const Layers kLayerSets[] = {{1, false}, {2, false}, {3, false}, {4, false}, {4, true},
                             {5, false}, {6, true},  {7, false}, {7, true}};

class Precedence : public RunSettings,
                   public ::testing::WithParamInterface<std::tuple<int, Layers>> {};

TEST_P(Precedence, TheStrongestLayerGivenWins) {
  const auto [which, set] = GetParam();
  const Layered& s = kLayered[which];
  const int layers = set.given;
  std::vector<std::string> args;
  // The other required settings come from the config file, the weakest layer.
  std::string config = "site = http://base.test/\nuser = base-user\n";
  // For site and user this adds a second line with a key the base text already has. With the
  // config layer alone the expected value is the later one, and the repeated key must not cause a
  // warning.
  if (layers & kConfig) config += std::string(s.configKey) + " = " + s.fromConfig + "\n";
  WriteConfig(config);
  if (layers & kEnvironment) env[s.variable] = s.fromEnvironment;
  if (layers & kFlag) {
    if (set.joined) {
      args = {std::string(s.flag) + "=" + s.fromFlag};
    } else {
      args = {s.flag, s.fromFlag};
    }
  }
  const Outcome out = Load(args);
  ASSERT_FALSE(out.error) << out.Error();
  // Tests the bits from the strongest layer down and stops at the first one set. For given = 5 the
  // flag's value is expected, for 3 the environment's.
  const std::string& expected = layers & kFlag          ? s.fromFlag
                                : layers & kEnvironment ? s.fromEnvironment
                                                        : s.fromConfig;
  EXPECT_EQ(s.read(out.options), expected);
  EXPECT_TRUE(out.warnings.empty()) << out.AllText();
}

// Test names may hold only letters, digits and underscores and must be unique, so the variable's
// name is used instead of the config key, which can contain a hyphen. Site with {6, true} becomes
// HARVESTER_SITE_env_flagEquals.
std::string PrecedenceName(const ::testing::TestParamInfo<std::tuple<int, Layers>>& info) {
  const auto [which, set] = info.param;
  const int layers = set.given;
  std::string name = kLayered[which].variable;
  name += layers & kConfig ? "_config" : "";
  name += layers & kEnvironment ? "_env" : "";
  name += layers & kFlag ? (set.joined ? "_flagEquals" : "_flag") : "";
  return name;
}

// Range leaves out its upper end, so the indices are 0 to 4; with nine layer sets that makes 45
// tests.
INSTANTIATE_TEST_SUITE_P(SiteUserBrowserPasswordFile, Precedence,
                         ::testing::Combine(::testing::Range(0, 5),
                                            ::testing::ValuesIn(kLayerSets)),
                         PrecedenceName);

// A run starts its own browser or uses one elsewhere; both given from any
// layers is a mistake to point out, not to settle silently.
TEST_F(RunSettings, ABrowserAndABrowserEndpointTogetherAreRefused) {
  const std::tuple<const char*, const char*, std::vector<std::string>> cases[] = {
      {"flags", "", {"--browser", "/b/chromium", "--browser-endpoint", "http://h:9222"}},
      {"config and flag", "browser = /b/chromium\n", {"--browser-endpoint", "http://h:9222"}},
      {"environment and config", "browser-endpoint = http://h:9222\n", {}},
  };
  for (const auto& [name, extraConfig, args] : cases) {
    SCOPED_TRACE(name);
    WriteConfig(std::string("site = http://base.test/\nuser = base-user\n") + extraConfig);
    // The map outlives each round of the loop, so the variable is removed before every case and
    // set only for the one that needs it.
    env.erase("HARVESTER_BROWSER");
    if (std::string(name) == "environment and config") env["HARVESTER_BROWSER"] = "/b/chromium";
    const Outcome out = Load(args);
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.Error().find("--browser-endpoint"), std::string::npos) << out.Error();
    // The comma matters: a plain "--browser" would also be found inside "--browser-endpoint", and
    // the check would pass without the first option being named.
    EXPECT_NE(out.Error().find("--browser,"), std::string::npos) << out.Error();
  }
}

// Workers are dealt over every endpoint given, in the order given; flags
// replace what the weaker layers named, as for any other setting.
TEST_F(RunSettings, SeveralEndpointsAreKeptInOrderOverTheWeakerLayers) {
  WriteConfig("site = http://base.test/\nuser = base-user\nbrowser-endpoint = http://conf:1\n");
  env["HARVESTER_BROWSER_ENDPOINT"] = "http://env:2";
  const Outcome fromEnv = Load({});
  ASSERT_FALSE(fromEnv.error) << fromEnv.Error();
  // The environment's endpoint replaces the config file's instead of joining it, so the list holds
  // one entry.
  EXPECT_EQ(fromEnv.options.browserEndpoints, std::vector<std::string>{"http://env:2"});
  const Outcome out =
      Load({"--browser-endpoint", "http://a:1", "--jobs", "3", "--browser-endpoint=http://b:2"});
  ASSERT_FALSE(out.error) << out.Error();
  EXPECT_EQ(out.options.browserEndpoints, (std::vector<std::string>{"http://a:1", "http://b:2"}));
  // The single-valued field holds the first entry of the list.
  EXPECT_EQ(out.options.browserEndpoint, "http://a:1");
  EXPECT_EQ(out.options.jobs, 3);
}

TEST_F(RunSettings, AWebDriverServerLendsTheBrowsersAlone) {
  WriteConfig("site = http://base.test/\nuser = base-user\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--webdriver", "http://grid:4444", "--browser-endpoint",
                                 "http://h:9222"},
        std::vector<std::string>{"--webdriver", "http://grid:4444", "--browser", "/b/chromium"}}) {
    const Outcome out = Load(args);
    ASSERT_TRUE(out.error) << args[2];
    EXPECT_NE(out.Error().find("--webdriver"), std::string::npos) << out.Error();
  }
  // The same server address alone is accepted, which shows that the refusals above come from the
  // combination and not from the address.
  EXPECT_FALSE(Load({"--webdriver", "http://grid:4444"}).error);
}

TEST_F(RunSettings, AnEmptyVariableLeavesTheConfigFileInForce) {
  WriteConfig("site = http://conf.test/\nuser = conf-user\n");
  // An empty variable counts as not set. An empty flag is different: "--site=" is an error, as the
  // command line test below checks.
  env["HARVESTER_SITE"] = "";
  env["HARVESTER_USER"] = "";
  const Outcome out = Load({});
  ASSERT_FALSE(out.error) << out.Error();
  EXPECT_EQ(out.options.site, "http://conf.test/");
  EXPECT_EQ(out.options.user, "conf-user");
}

TEST(RunSettingsConfigPath, FollowsXdgThenHome) {
  using Env = std::map<std::string, std::string>;
  // An empty XDG_CONFIG_HOME is treated like an absent one. With neither variable the path starts
  // at the root folder, so the function still returns an absolute path.
  const std::pair<Env, fs::path> cases[] = {
      {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/harvester/harvester.conf"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/harvester/harvester.conf"},
      {{{"HOME", "/h"}}, "/h/.config/harvester/harvester.conf"},
      {{}, "/.config/harvester/harvester.conf"},
  };
  for (const auto& [env, path] : cases) EXPECT_EQ(run::ConfigFilePath(env), path);
}

// --- the config file ---

TEST_F(RunSettings, UnknownConfigKeysGiveOneWarningNamingThemAll) {
  const std::string lines[] = {"# a comment",
                               "site = http://conf.test/",
                               "colour = red",
                               "",
                               "user = conf-user\r",
                               "sight=http://typo.test/",
                               "pasword: " + kFileSecret,
                               "delay-ms = 250"};
  std::string config;
  for (const auto& line : lines) config += line + "\n";
  WriteConfig(config);
  const Outcome out = Load({});
  ASSERT_FALSE(out.error) << out.Error();
  ASSERT_EQ(out.warnings.size(), 1u) << out.AllText();
  const std::string& w = out.warnings[0];
  EXPECT_NE(w.find(ConfigFile().string()), std::string::npos) << w;
  EXPECT_NE(w.find("colour"), std::string::npos) << w;
  EXPECT_NE(w.find("sight"), std::string::npos) << w;
  EXPECT_NE(w.find("line 7"), std::string::npos)
      << "a line without \"=\" is named by its number: " << w;
  EXPECT_EQ(w.find(kFileSecret), std::string::npos) << "a malformed line may hold a secret: " << w;
  // The known keys around them still count.
  EXPECT_EQ(out.options.site, "http://conf.test/");
  EXPECT_EQ(out.options.user, "conf-user");
  // This key stands after the malformed line, so reading has to go on past it.
  EXPECT_EQ(out.options.delayMs, 250);
}

TEST_F(RunSettings, APasswordInTheConfigFileIsWarnedAboutAndNeverUsed) {
  const std::string stored = "conf-secret-9";
  WriteConfig("site = http://conf.test/\nuser = conf-user\npassword = " + stored + "\n");
  {
    // With the variable set, the run succeeds on the variable's password and the config line costs
    // no more than a warning.
    const Outcome out = Load({});
    ASSERT_FALSE(out.error) << out.Error();
    EXPECT_EQ(out.options.password, kEnvPassword);
    ASSERT_EQ(out.warnings.size(), 1u);
    EXPECT_NE(out.warnings[0].find("password"), std::string::npos) << out.warnings[0];
    EXPECT_EQ(out.AllText().find(stored), std::string::npos) << out.AllText();
  }
  // With the variable gone, no password file named and no terminal to ask on, the config file
  // holds the only password left, and the run must fail instead of using it.
  env.erase("HARVESTER_PASSWORD");
  const Outcome out = Load({});
  ASSERT_TRUE(out.error) << "the stored password must not stand in for the missing one";
  EXPECT_NE(out.options.password, stored);
  EXPECT_EQ(out.AllText().find(stored), std::string::npos) << out.AllText();
}

TEST_F(RunSettings, ABadValueInTheConfigFileNamesTheFileAndTheSetting) {
  WriteConfig("site = http://conf.test/\nuser = u\ndelay-ms = soon\n");
  const Outcome out = Load({});
  ASSERT_TRUE(out.error);
  EXPECT_NE(out.Error().find(ConfigFile().string()), std::string::npos) << out.Error();
  EXPECT_NE(out.Error().find("delay-ms"), std::string::npos) << out.Error();
}

// --- the password ---

TEST_F(RunSettings, APasswordFlagIsRefusedWithoutRepeatingIt) {
  const std::string secret = "flag-secret-7";
  // The flag is tried as two arguments, joined with "=", ahead of the required options, and
  // without a value.
  const std::vector<std::string> commands[] = {
      With({"--password", secret}),
      With({"--password=" + secret}),
      {"--password", secret, "--site", "http://site.test/", "--user", "op"},
      With({"--password"}),
  };
  for (const auto& args : commands) {
    const Outcome out = Load(args);
    ASSERT_TRUE(out.error) << args.back();
    EXPECT_EQ(out.AllText().find(secret), std::string::npos) << out.AllText();
    EXPECT_NE(out.Error().find("HARVESTER_PASSWORD"), std::string::npos) << out.Error();
    // The environment does hold a password here, but Load stops at the loader's error before it is
    // resolved.
    EXPECT_TRUE(out.options.password.empty());
  }
}

// kLinkToOthers: a link of one's own to a file of another user, 0600.
enum FileKind { kFile, kDirectory, kFifo, kMissing, kLinkToOthers };

// One file and what must come of it. An accepted case has a password and leaves said empty,
// because said is compared only when the file is refused.
struct PasswordFileCase {
  const char* why;
  FileKind kind;
  // Octal permission bits, applied to the regular files, the FIFO and the link's target. Cases
  // that create a directory or nothing do not use it. A bit for group or others is enough for a
  // refusal, even write alone as in 0620.
  unsigned mode;
  std::string content;
  std::optional<std::string> password;  // nullopt: refused
  const char* said;                     // in the refusal, besides the file's name
};

// GoogleTest finds this by argument lookup and prints the short reason in place of the raw bytes
// of the struct.
void PrintTo(const PasswordFileCase& c, std::ostream* os) {
  *os << c.why;
}

class PasswordFile : public RunSettings, public ::testing::WithParamInterface<PasswordFileCase> {};

constexpr fs::perms k600 = fs::perms::owner_read | fs::perms::owner_write;
const std::nullopt_t kRefused = std::nullopt;

TEST_P(PasswordFile, IsReadOnlyWhenOnlyItsOwnerCanReadIt) {
  const PasswordFileCase& c = GetParam();
  // The variable wins over a password file, so with it in place the file's checks would not decide
  // the outcome.
  env.erase("HARVESTER_PASSWORD");
  const fs::path file = dir.path() / "pw";
  if (c.kind == kFile) WriteFile("pw", c.content, static_cast<fs::perms>(c.mode));
  if (c.kind == kDirectory) fs::create_directory(file);
  // Nothing ever opens the writing end, so a reader that opened the FIFO in the ordinary blocking
  // way would hang the test instead of failing it.
  if (c.kind == kFifo) {
    ASSERT_EQ(::mkfifo(file.c_str(), c.mode), 0);
  }
  if (c.kind == kLinkToOthers) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    // The link belongs to the user running the test and its target to someone else, so the refusal
    // has to follow from the owner of the target, not of the link.
    const fs::path theirs = WriteFile("theirs", c.content, static_cast<fs::perms>(c.mode));
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    fs::create_symlink(theirs, file);
  }

  const Outcome out = Load(With({"--password-file", file.string()}));
  if (c.password) {
    ASSERT_FALSE(out.error) << out.Error();
    // From "file-secret-0815\r\nline 2\n" only the first line counts, without its carriage return.
    // When the first line is empty the file is refused as such, and the secret on the second line
    // is not used instead.
    EXPECT_EQ(out.options.password, *c.password);
  } else {
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.Error().find(file.string()), std::string::npos) << out.Error();
    EXPECT_NE(out.Error().find(c.said), std::string::npos) << out.Error();
  }
  // Checked after success too: an accepted password must not turn up in a warning.
  EXPECT_EQ(out.AllText().find(kFileSecret), std::string::npos) << out.AllText();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(RunSettings, PasswordFile, ::testing::Values(
    PasswordFileCase{"0600, first line, CR stripped", kFile, 0600, kFileSecret + "\r\nline 2\n",
                     kFileSecret, ""},
    PasswordFileCase{"0600 without a line end", kFile, 0600, kFileSecret, kFileSecret, ""},
    PasswordFileCase{"0400", kFile, 0400, kFileSecret + "\n", kFileSecret, ""},
    PasswordFileCase{"0640", kFile, 0640, kFileSecret, kRefused, "chmod 600"},
    PasswordFileCase{"0644", kFile, 0644, kFileSecret, kRefused, "chmod 600"},
    PasswordFileCase{"0604", kFile, 0604, kFileSecret, kRefused, "chmod 600"},
    PasswordFileCase{"0620, writable by the group", kFile, 0620, kFileSecret, kRefused, "chmod 600"},
    PasswordFileCase{"a directory", kDirectory, 0700, "", kRefused, "not a regular file"},
    PasswordFileCase{"a FIFO, without waiting for a writer", kFifo, 0600, "", kRefused,
                     "not a regular file"},
    PasswordFileCase{"missing", kMissing, 0600, "", kRefused, "cannot be read"},
    PasswordFileCase{"a link of one's own to another user's file", kLinkToOthers, 0600,
                     kFileSecret, kRefused, "another user"},
    PasswordFileCase{"empty", kFile, 0600, "", kRefused, "empty"},
    PasswordFileCase{"an empty first line", kFile, 0600, "\r\n" + kFileSecret, kRefused, "empty"}));
// clang-format on

TEST_F(RunSettings, APasswordFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  env.erase("HARVESTER_PASSWORD");
  // The mode is an acceptable 0600 and root can read the file regardless, so only the check of the
  // owner can refuse it.
  const fs::path file = WriteFile("pw", kFileSecret, k600);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  const Outcome out = Load(With({"--password-file", file.string()}));
  ASSERT_TRUE(out.error);
  EXPECT_NE(out.Error().find("another user"), std::string::npos) << out.Error();
}

TEST_F(RunSettings, ThePasswordVariableWinsOverAnyPasswordFile) {
  // A usable file, one open to everybody and one that does not exist. The last two would be
  // refused if they were needed, so success shows that the variable makes the file's state
  // irrelevant.
  const fs::path files[] = {WriteFile("good", "from-the-file", k600),
                            WriteFile("open", "from-the-file", fs::perms::all),
                            dir.path() / "missing"};
  for (const fs::path& file : files) {
    const Outcome out = Load(With({"--password-file", file.string()}));
    ASSERT_FALSE(out.error) << file << ": " << out.Error();
    EXPECT_EQ(out.options.password, kEnvPassword) << file;
  }
}

TEST_F(RunSettings, NoPasswordAndNoTerminalIsAnError) {
  // Set to empty, not erased, so this also covers an empty variable counting as no password. The
  // fixture's /dev/null input rules out the prompt, and the message must name both remaining ways
  // to give one.
  env["HARVESTER_PASSWORD"] = "";
  const Outcome out = Load(With({}));
  ASSERT_TRUE(out.error);
  EXPECT_NE(out.Error().find("HARVESTER_PASSWORD"), std::string::npos) << out.Error();
  EXPECT_NE(out.Error().find("--password-file"), std::string::npos) << out.Error();
}

// --- values ---

TEST_F(RunSettings, ASiteAddressMustBeHttpAndGetsItsFinalSlash) {
  // The second value is the address the run uses, or nullopt where the given one is refused.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"http://site.test/", "http://site.test/"},
      {"https://site.test/app/", "https://site.test/app/"},
      {"http://site.test", "http://site.test/"},
      {"https://site.test/app", "https://site.test/app/"},
      {"site.test/", std::nullopt},
      {"ftp://site.test/", std::nullopt},
      {"//site.test/", std::nullopt},
      {"http:/site.test/", std::nullopt},
  };
  for (const auto& [given, used] : cases) {
    // Built by hand because With() would add a --site of its own.
    const Outcome out = Load({"--site", given, "--user", "op"});
    if (!used) {
      ASSERT_TRUE(out.error) << given;
      EXPECT_NE(out.Error().find(given), std::string::npos) << out.Error();
      EXPECT_NE(out.Error().find("http://"), std::string::npos) << out.Error();
      continue;
    }
    ASSERT_FALSE(out.error) << given << ": " << out.Error();
    EXPECT_EQ(out.options.site, *used);
    if (given == *used) {
      EXPECT_TRUE(out.warnings.empty()) << out.AllText();
    } else {
      ASSERT_EQ(out.warnings.size(), 1u) << given;
      EXPECT_NE(out.warnings[0].find(*used), std::string::npos) << out.warnings[0];
    }
  }
}

TEST_F(RunSettings, ABadCommandLineIsAnErrorNamingWhatIsWrong) {
  // Each command line is paired with the text its error must contain.
  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--user", "op"}, "--site"},
      {{"--site", "http://site.test/"}, "--user"},
      {{"--site=", "--user", "op"}, "--site"},
      {With({"--colour", "red"}), "--colour"},
      {With({"--colour=red"}), "--colour"},
      {With({"stray"}), "stray"},
      {With({"--delay-ms"}), "--delay-ms"},
  };
  // A bad value names its option, whichever way it was given.
  const std::pair<std::string, const char*> badValues[] = {
      {"--delay-ms", "-1"},        {"--delay-ms", "soon"},        {"--delay-ms", "1.5"},
      {"--delay-ms", ""},          {"--delay-ms", "99999999999"}, {"--max-pages", "-3"},
      {"--max-pages", "ten"},      {"--encoding", "latin1"},      {"--encoding", ""},
      {"--viewport", "530"},       {"--viewport", "99x634"},      {"--viewport", "530x8001"},
      {"--viewport", "530x"},      {"--viewport", "x634"},        {"--viewport", "530X634"},
      {"--viewport", "530x634x2"}, {"--page-timeout-ms", "99"},   {"--page-timeout-ms", "1m"},
      {"--max-message-mb", "0"},   {"--max-message-mb", "-1"},    {"--max-message-mb", "1.5"},
      {"--max-message-mb", "64MB"}};
  // Both spellings are needed: as a separate argument "-1" looks like an option itself, and an
  // empty value appears either as an empty argument or as "--delay-ms=". The message must name the
  // option in each case.
  for (const auto& [option, value] : badValues) {
    cases.push_back({With({option, value}), option});
    cases.push_back({With({option + "=" + value}), option});
  }
  for (const auto& [args, named] : cases) {
    const Outcome out = Load(args);
    ASSERT_TRUE(out.error) << named << " " << args.back();
    EXPECT_NE(out.Error().find(named), std::string::npos) << out.Error();
  }
}

TEST_F(RunSettings, TheMessageLimitComesFromTheFlagOverTheConfigFile) {
  struct Case {
    const char* config;
    std::vector<std::string> flags;
    int megabytes;
  };
  // The rows are neither source, the config file alone, the flag alone, and both with the flag
  // winning. The first row pins the default to 64.
  const Case cases[] = {
      {"", {}, 64},
      {"max-message-mb = 8\n", {}, 8},
      {"", {"--max-message-mb", "1"}, 1},
      {"max-message-mb = 8\n", {"--max-message-mb=200"}, 200},
  };
  for (const Case& c : cases) {
    // Writing an empty text also counts: it clears the limit of 8 that the previous row left in
    // the file, which would otherwise hide the missing flag in a later row.
    WriteConfig(c.config);
    const Outcome out = Load(With(c.flags));
    ASSERT_FALSE(out.error) << c.config << out.Error();
    EXPECT_EQ(out.options.maxMessageMb, c.megabytes) << c.config;
    EXPECT_TRUE(out.warnings.empty()) << out.AllText();
  }
}

TEST_F(RunSettings, KeywordsKeepTheirOrderAndDefaultToTheSitesExample) {
  EXPECT_EQ(Load(With({})).options.keywords, std::vector<std::string>{kKkotnam});
  // Given keywords replace the default instead of adding to it. The default appears in the result
  // because it is passed as the third keyword, and it keeps that place.
  const Outcome out = Load(With({"--keyword", "second", "--keyword=first", "--keyword", kKkotnam}));
  ASSERT_FALSE(out.error) << out.Error();
  EXPECT_EQ(out.options.keywords, (std::vector<std::string>{"second", "first", kKkotnam}));
}

// --- help ---

TEST_F(RunSettings, HelpNeedsNothingElse) {
  // Removes the password and the config folder as well, so neither a site, a user nor a password
  // is available when help is asked for.
  env.clear();
  for (const char* flag : {"--help", "-h"}) {
    const Outcome out = Load({flag});
    EXPECT_FALSE(out.error) << out.Error();
    EXPECT_TRUE(out.options.help);
  }
}

TEST_F(RunSettings, HelpListsEveryOptionWithTheDefaultInForce) {
  const std::string usage = run::RunUsage();
  // The tuple holds references into the options passed in, so they must outlive the comparison. A
  // new option with a default value has to be added here, or a wrong default in its help text goes
  // unnoticed.
  const auto defaults = [](const run::RunOptions& o) {
    return std::tie(o.delayMs, o.maxPages, o.encoding, o.viewportWidth, o.viewportHeight,
                    o.keywords, o.maxMessageMb);
  };
  const run::RunOptions implicit = Load(With({})).options;
  for (const run::Option& o : run::RunOptionTable()) {
    const std::string name(o.flag), value(o.defaultValue), note(o.defaultNote);
    // Starting at the line break and the two-space indent finds the option's own entry and not a
    // mention of it in another option's text.
    const size_t at =
        usage.find("\n  " + name + (o.argument.empty() ? "" : " " + std::string(o.argument)));
    ASSERT_NE(at, std::string::npos) << name;
    // at is the position of the line break before the entry. With at = 10 and the next break at
    // 40, this takes 29 characters from 11 to 39. For an entry at the very end the length is
    // larger than the text, and substr stops there.
    const std::string line = usage.substr(at + 1, usage.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(o.help), std::string::npos) << line;
    // One of the two may be empty. Without a value only the label "default: " is looked for, and
    // an empty note is found in any line.
    if (!value.empty() || !note.empty()) {
      EXPECT_NE(line.find("default: " + value), std::string::npos) << line;
      EXPECT_NE(line.find(note), std::string::npos) << line;
    }
    // Giving an option the default that help shows changes nothing.
    if (o.argument.empty() || value.empty()) continue;  // no default value, or one resolved later
    const Outcome out = Load(With({name, value}));
    ASSERT_FALSE(out.error) << name << ": " << out.Error();
    EXPECT_TRUE(defaults(out.options) == defaults(implicit)) << name;
  }
}

// An installed program keeps no data beside itself; one run from its build
// folder does, as the tool always has.
TEST(SnapshotRootDefault, TheProgramFolderUnlessItIsABinFolder) {
  const fs::path cwd = "/home/op/runs";
  const struct {
    fs::path program;
    fs::path root;
  } cases[] = {
      {"/work/harvester/build", "/work/harvester/build"},
      {"/opt/harvester", "/opt/harvester"},
      {"/srv/binaries", "/srv/binaries"},
      {"/usr/bin", cwd},
      {"/usr/local/bin/", cwd},
      {"/home/op/.local/bin", cwd},
      {"/tmp/root/usr/bin/.", cwd},
  };
  // The current folder is expected only where the last folder is named exactly bin, so
  // /srv/binaries keeps its own path. The spellings "bin/" and "bin/." must be recognised too,
  // although filename() gives an empty path for the first and "." for the second.
  for (const auto& c : cases)
    EXPECT_EQ(run::DefaultSnapshotRoot(c.program, cwd), c.root) << c.program;
}

}  // namespace
