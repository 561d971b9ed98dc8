// `harvester run` end to end: the real binary, a real headless Chromium and
// the demo site on loopback.
#include <gtest/gtest.h>
#include <iconv.h>

#include "fakes/HarvesterRun.h"
#include "fakes/Subprocess.h"
#include "fakes/TempDir.h"
#include "site/DemoSite.h"
#include "util/Text.h"

namespace {

const std::string kKeyword = "\xEA\xBD\x83\xEB\x82\xA8";  // 꽃남

std::string ToCp949(const std::string& utf8) {
  text::SetEncoding(text::Encoding::Cp949);
  return text::ToAnsi(utf8);
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options.userId = "demo-user";
    options.password = "Pw-7c1e-UNIQUE-9f2b";
    site = std::make_unique<site::DemoSite>(options);
    ASSERT_TRUE(site->Start()) << site->error();
  }
  fakes::ProcessResult Run(std::vector<std::string> extra, const std::string& password) {
    std::filesystem::create_directories(work.path() / "shots");
    return fakes::RunProcess(
        fakes::HarvesterRunArgv(site->rootUrl(), options.userId, work.path(), extra), work.path(),
        fakes::HarvesterRunEnv(password, work.path()));
  }

  site::DemoSiteOptions options;
  std::unique_ptr<site::DemoSite> site;
  fakes::ScopedWorkDir work;
};

TEST_F(RunTest, HarvestsEveryMatchingRowOnceInOrderAndRests) {
  auto r = Run({"--keyword", kKeyword}, options.password);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;

  std::string expected;
  const auto items = site->catalogue().Search(kKeyword);
  ASSERT_GE(items.size(), 45u);
  for (const auto& item : items)
    expected += ToCp949(site::Catalogue::ExpectedResultLine(item)) + "\r\n";
  EXPECT_EQ(fakes::ReadFile(work.path() / "Result.txt"), expected);

  int shots = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(work.path() / "shots"))
    if (e.path().extension() == ".jpg") shots++;
  EXPECT_GE(shots, 1);
  EXPECT_TRUE(std::filesystem::is_directory(work.path() / "shots" / kKeyword));
  EXPECT_NE(r.err.find("rested at step 50"), std::string::npos) << r.err;
}

TEST_F(RunTest, WrongPasswordRestsAtTheLoginAndLeaksNothing) {
  const std::string wrong = "Wrong-PW-3a9d-UNIQUE";
  auto r = Run({"--keyword", kKeyword}, wrong);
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
}

}  // namespace
