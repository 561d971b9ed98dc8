// The exit codes of an unattended run: how a batch's keywords make one, and
// the codes a run ends with before any keyword is searched.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "fakes/TempDir.h"
#include "run/HeadlessRun.h"
#include "summary/ExitCodes.h"

namespace {

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must differ from the others. keywords holds one exit code per keyword.
struct BatchCase {
  const char* name;
  std::vector<int> keywords;
  int exitCode;
};

class BatchExitCodeTest : public ::testing::TestWithParam<BatchCase> {};

// Equal codes pass through, as {5, 5} gives 5, and no keywords at all counts as success. Any mix
// gives kExitSomeFailed, whether some succeeded, as in {0, 1}, or all failed differently, as in
// {1, 6}.
TEST_P(BatchExitCodeTest, IsTheCommonCodeOrSeven) {
  EXPECT_EQ(run::BatchExitCode(GetParam().keywords), GetParam().exitCode);
}

// Plain numbers on one side and named constants on the other pin the constants' values:
// kExitSiteUnreachable to 4, kExitRestedEarly to 5.
INSTANTIATE_TEST_SUITE_P(
    ExitCodes, BatchExitCodeTest,
    ::testing::Values(BatchCase{"NoKeyword", {}, run::kExitOk},
                      BatchCase{"AllDone", {0, 0, 0}, run::kExitOk},
                      BatchCase{"OneFailed", {run::kExitSiteUnreachable}, 4},
                      BatchCase{"AllFailedAlike", {5, 5}, run::kExitRestedEarly},
                      BatchCase{"OneOfTwoFailed", {0, 1}, run::kExitSomeFailed},
                      BatchCase{"FailedDifferently", {1, 6}, run::kExitSomeFailed},
                      BatchCase{"AllStoppedBySigterm", {143, 143}, 143}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExitCodes, ASignalEndsWithOneHundredTwentyEightAndTheSignal) {
  // The shell's convention, 128 + 2 = 130; SIGTERM gives 128 + 15 = 143, the code the batch cases
  // use.
  EXPECT_EQ(run::SignalExitCode(2), 130);
  EXPECT_EQ(run::SignalExitCode(15), 143);
  EXPECT_EQ(run::SignalExitCode(1), 129);
}

// Before a browser starts: settings that cannot work are exit 2, a browser
// that does not start is exit 3, and no keyword counts as searched.
class RunBeforeTheBrowser : public ::testing::Test {
 protected:
  // These settings pass every check made before the browser. A test can call this again to undo a
  // spoiled setting, but exports, starts and err are not reset here.
  void SetUp() override {
    options.site = "http://site.test/";
    options.user = "operator";
    options.password = "s3cret-PW";
    options.keywords = {"a", "b"};
    options.snapshotDir = work.path();
  }
  // The starter stands in for a browser that fails: it counts the call, gives its reason in error
  // and returns a null host.
  run::RunReport Run() {
    return run::RunHeadless(
        options,
        [this](const browser::BrowserRequest&, std::string& error) {
          starts++;
          error = browserError;
          return std::unique_ptr<browser::BrowserHost>();
        },
        err);
  }
  fakes::ScopedWorkDir work;
  run::RunOptions options;
  std::string browserError = "the browser failed to start: it exited with status 1";
  int starts = 0;
  std::ostringstream err;
};

TEST_F(RunBeforeTheBrowser, ABrowserThatDoesNotStartIsExitThree) {
  const run::RunReport report = Run();
  EXPECT_EQ(report.exitCode, run::kExitNoBrowser);
  // One call: a failed start is not tried again.
  EXPECT_EQ(starts, 1);
  // Every keyword is there, not searched, and the report says why.
  ASSERT_FALSE(report.keywords.empty());
  for (const auto& k : report.keywords) EXPECT_FALSE(k.ran) << k.keyword;
  EXPECT_EQ(report.message, browserError);
  EXPECT_EQ(err.str().rfind("harvester: " + browserError + "\n  install the Debian package", 0), 0u)
      << err.str();
  // The password is among the options, but must not reach the messages.
  EXPECT_EQ(err.str().find("s3cret-PW"), std::string::npos);
}

TEST_F(RunBeforeTheBrowser, SettingsThatCannotWorkAreExitTwoWithoutABrowser) {
  const struct {
    const char* name;
    std::function<void(run::RunOptions&, const std::filesystem::path&)> spoil;
    const char* told;
  } cases[] = {
      {"a snapshot folder that is missing",
       [](run::RunOptions& o, const auto& dir) { o.snapshotDir = dir / "missing"; },
       "does not exist"},
      {"an export file in a folder that is missing",
       [](run::RunOptions& o, const auto& dir) { o.exports = {dir / "missing" / "rows.csv"}; },
       "cannot be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the snapshot folder the case before spoiled. A case that changes a field SetUp
    // leaves alone, as the exports one does, has to stay last or clear it itself.
    SetUp();
    c.spoil(options, work.path());
    err.str("");
    const run::RunReport report = Run();
    EXPECT_EQ(report.exitCode, run::kExitUsage);
    // starts is not reset between cases, so zero here covers the earlier ones as well.
    EXPECT_EQ(starts, 0);
    EXPECT_NE(err.str().find(c.told), std::string::npos) << err.str();
  }
}

}  // namespace
