// `harvester run` end to end: the real binary, a real headless Chromium and
// the demo site on loopback.
#include "HarvesterRunFixture.h"

namespace {

using namespace harvester_e2e;

using RunTest = HarvesterRunTest;

TEST_F(RunTest, HarvestsEveryMatchingRowOnceInOrderAndRests) {
  auto r = Run(Argv(site->rootUrl(), kKeyword, {}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;

  ASSERT_GE(site->catalogue().Search(kKeyword).size(), 45u);
  EXPECT_EQ(fakes::ReadFile(work.path() / "Result.txt"), ExpectedResult(kKeyword));

  int shots = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(work.path() / "shots"))
    if (e.path().extension() == ".jpg") shots++;
  EXPECT_GE(shots, 1);
  EXPECT_TRUE(std::filesystem::is_directory(work.path() / "shots" / kKeyword));
  EXPECT_NE(r.err.find("rested at step 50"), std::string::npos) << r.err;
  ExpectNothingLeftBehind(r);
}

TEST_F(RunTest, WrongPasswordRestsAtTheLoginAndLeaksNothing) {
  const std::string wrong = "Wrong-PW-3a9d-UNIQUE";
  passwordGiven = wrong;
  auto r = Run(Argv(site->rootUrl(), kKeyword, {}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("login"), std::string::npos) << r.err;
  for (const std::string& secret : {wrong, options.password}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
    for (auto& e : std::filesystem::recursive_directory_iterator(work.path())) {
      EXPECT_EQ(e.path().string().find(secret), std::string::npos);
      if (e.is_regular_file()) {
        EXPECT_EQ(fakes::ReadFile(e.path()).find(secret), std::string::npos) << e.path();
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(work.path() / "Result.txt"));
  ExpectNothingLeftBehind(r);
}

}  // namespace
