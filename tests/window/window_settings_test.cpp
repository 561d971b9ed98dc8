// The window's settings: where the site and the account come from, and the
// masked prompt as the password's last resort.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fakes/FakePasswordSource.h"
#include "fakes/TempDir.h"
#include "ui/WindowSettings.h"

namespace {

// Serves as the password in the environment and password-file cases. The text is distinctive, so
// finding it in an error message can only mean the password leaked into it.
const char kSecret[] = "Pw-UNIQUE-51ad";

// One row of the table below. The rows fill it by position, so a field added or moved here shifts
// the meaning of the values in each row.
struct SettingsCase {
  const char* what;
  std::vector<std::string> args;
  std::map<std::string, std::string> environment;  // beside XDG_CONFIG_HOME
  std::string configFile;                          // contents; empty: no file
  // Octal permission bits. Any nonzero value also makes the test write the file and pass
  // --password-file.
  int passwordFileMode;                            // 0: no password file
  // nullopt stands for a dialog closed without an answer, while "" is an answer that is empty. The
  // table has a row for each, and both must end in "no password".
  std::optional<std::string> typed;                // the dialog's answer
  // Expected:
  std::string errorHas;  // empty: no error
  // Exact number of times the dialog may be asked; it is checked for failing rows too.
  int prompts;
  // Compared only when errorHas is empty, so failing rows leave all three blank.
  std::string site, user, password;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SettingsCase. Without it, a failure would print the row as raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) {
  *os << c.what;
}

class WindowSettingsTest : public ::testing::TestWithParam<SettingsCase> {
 protected:
  // GoogleTest builds a new fixture for each row, so no config or password file carries over from
  // one row to the next.
  fakes::ScopedWorkDir work;
};

TEST_P(WindowSettingsTest, SettleSiteUserAndPassword) {
  const SettingsCase& c = GetParam();
  std::map<std::string, std::string> env = c.environment;
  // Points the config lookup at the temporary directory, so a harvester.conf belonging to whoever
  // runs the tests cannot change a result.
  env["XDG_CONFIG_HOME"] = work.path().string();
  if (!c.configFile.empty()) {
    std::filesystem::create_directories(work.path() / "harvester");
    // The temporary stream closes at the end of this statement, so the contents are on disk before
    // the settings are loaded.
    std::ofstream(work.path() / "harvester/harvester.conf") << c.configFile;
  }
  std::vector<std::string> args = c.args;
  if (c.passwordFileMode) {
    const auto file = work.path() / "pw";
    // The mode is set by a separate chmod because a newly created file's permissions depend on the
    // umask, and the 0600 and 0644 rows need exact bits.
    std::ofstream(file) << kSecret << "\n";
    ::chmod(file.c_str(), c.passwordFileMode);
    args.push_back("--password-file");
    args.push_back(file.string());
  }

  fakes::FakePasswordSource dialog(c.typed);
  run::RunOptions options;
  std::vector<std::string> warnings;
  auto error = ui::LoadWindowSettings(args, env, dialog, options, warnings);

  // Comes before the error branch, which returns early. That is how the rows for a bad site or a
  // readable password file show that the operator was not asked first.
  EXPECT_EQ(dialog.asked, c.prompts);
  if (!c.errorHas.empty()) {
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->message.find(c.errorHas), std::string::npos) << error->message;
    // Has force in the 0644 row, where the rejected file really holds kSecret.
    EXPECT_EQ(error->message.find(kSecret), std::string::npos);
    return;
  }
  ASSERT_FALSE(error.has_value()) << error->message;
  EXPECT_EQ(options.site, c.site);
  EXPECT_EQ(options.user, c.user);
  EXPECT_EQ(options.password, c.password);
  // The user must already be settled when the dialog opens. The name is searched for, not
  // compared, so the prompt may hold other words around it.
  if (dialog.asked) {
    EXPECT_NE(dialog.askedUser.find(c.user), std::string::npos) << dialog.askedUser;
  }
}

// Enough to get past the site and user checks, leaving the password as the only thing a row
// varies.
const std::map<std::string, std::string> kSiteAndUser = {{"HARVESTER_SITE", "http://a.test/"},
                                                         {"HARVESTER_USER", "kim"}};

// Takes the map by value, so the shared constant is copied and stays unchanged.
std::map<std::string, std::string> With(std::map<std::string, std::string> env,
                                        const std::string& key, const std::string& value) {
  env[key] = value;
  return env;
}

INSTANTIATE_TEST_SUITE_P(
    Window, WindowSettingsTest,
    ::testing::Values(
        SettingsCase{"no_site",
                     {},
                     {{"HARVESTER_USER", "kim"}},
                     "",
                     0,
                     "x",
                     "HARVESTER_SITE",
                     0,
                     "",
                     "",
                     ""},
        SettingsCase{"no_user",
                     {},
                     {{"HARVESTER_SITE", "http://a.test/"}},
                     "",
                     0,
                     "x",
                     "HARVESTER_USER",
                     0,
                     "",
                     "",
                     ""},
        SettingsCase{"password_from_environment",
                     {},
                     With(kSiteAndUser, "HARVESTER_PASSWORD", kSecret),
                     "",
                     0,
                     std::nullopt,
                     "",
                     0,
                     "http://a.test/",
                     "kim",
                     kSecret},
        SettingsCase{"password_file_of_the_owner",
                     {},
                     kSiteAndUser,
                     "",
                     0600,
                     std::nullopt,
                     "",
                     0,
                     "http://a.test/",
                     "kim",
                     kSecret},
        SettingsCase{"password_file_others_can_read",
                     {},
                     kSiteAndUser,
                     "",
                     0644,
                     "typed",
                     "chmod 600",
                     0,
                     "",
                     "",
                     ""},
        SettingsCase{"asked_when_nowhere_else",
                     {},
                     kSiteAndUser,
                     "",
                     0,
                     "typed-pw",
                     "",
                     1,
                     "http://a.test/",
                     "kim",
                     "typed-pw"},
        SettingsCase{
            "declined_prompt", {}, kSiteAndUser, "", 0, std::nullopt, "no password", 1, "", "", ""},
        SettingsCase{"empty_answer", {}, kSiteAndUser, "", 0, "", "no password", 1, "", "", ""},
        SettingsCase{"bad_site_is_found_before_asking",
                     {"--site", "a.test"},
                     kSiteAndUser,
                     "",
                     0,
                     "x",
                     "http://",
                     0,
                     "",
                     "",
                     ""},
        SettingsCase{"config_file_then_environment_then_flags",
                     {"--user", "flag-user"},
                     {{"HARVESTER_SITE", "http://env.test"}},
                     "site = http://file.test/\nuser = file-user\n",
                     0,
                     "pw",
                     "",
                     1,
                     "http://env.test/",
                     "flag-user",
                     "pw"}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) {
      // Becomes part of the test's name, so each what must be unique and hold only letters, digits
      // and underscores.
      return std::string(info.param.what);
    });

// The window refuses to open for its settings in a box (it may have been
// started from a menu), but for a password the operator declined to give
// in the dialog: that is said in one line, with a status a script can read.
TEST(WindowSettingsText, ADeclinedPasswordIsOneLineAndStatusTwoOtherProblemsABox) {
  struct Case {
    const char* what;
    std::optional<std::string> typed;  // the dialog's answer
    std::map<std::string, std::string> environment;
    bool box;
    int exitCode;
    const char* says;
  };
  // The first row has a site and user, so only the password can be missing. The second has an
  // answer ready in the dialog but no user, so its refusal is not about a declined password.
  const Case cases[] = {
      {.what = "cancelled",
       .typed = std::nullopt,
       .environment = kSiteAndUser,
       .box = false,
       .exitCode = 2,
       .says = "harvester: no password was given: the password dialog was closed without one"},
      {.what = "no user",
       .typed = "pw",
       .environment = {{"HARVESTER_SITE", "http://a.test/"}},
       .box = true,
       .exitCode = 0,
       .says = "harvester cannot start: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew on each pass, since this test has no fixture to do it.
    fakes::ScopedWorkDir work;
    std::map<std::string, std::string> env = c.environment;
    env["XDG_CONFIG_HOME"] = work.path().string();
    fakes::FakePasswordSource dialog(c.typed);
    run::RunOptions options;
    std::vector<std::string> warnings;
    const auto error = ui::LoadWindowSettings({}, env, dialog, options, warnings);
    // Guards the dereference below; a failure here ends the whole test, not just this row.
    ASSERT_TRUE(error.has_value());
    const ui::StartRefusal refusal = ui::RefuseStart(*error, env);
    EXPECT_EQ(refusal.box, c.box);
    EXPECT_EQ(refusal.exitCode, c.exitCode);
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test
    // and the text may go on after it.
    EXPECT_EQ(refusal.text.rfind(c.says, 0), 0u) << refusal.text;
    if (!c.box) {
      // Rules out a trailing newline as well, so whoever prints the text has to end the line.
      EXPECT_EQ(refusal.text.find('\n'), std::string::npos) << refusal.text;
    }
  }
}

TEST(WindowSettingsText, SaysWhereTheSiteAndUserAreSet) {
  // The error is built by hand, so only the wording is tested. The config path is derived from the
  // given environment, and no such file is created here.
  const std::string box = ui::SettingsProblemText(run::SettingsError{"no user id"},
                                                  {{"XDG_CONFIG_HOME", "/home/kim/.cfg"}});
  for (const char* where : {"no user id", "--site", "--user", "HARVESTER_SITE", "HARVESTER_USER",
                            "/home/kim/.cfg/harvester/harvester.conf"})
    EXPECT_NE(box.find(where), std::string::npos) << where;
}

}  // namespace
