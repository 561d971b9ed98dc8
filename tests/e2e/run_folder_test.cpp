// One run per folder: a second run started where one is working (plain, with
// --resume, with --jobs) is refused at once, naming the process that works
// there, and the first one's Result.txt ends as if it had been alone. A run
// that did not finish is not thrown away by a new run that does not go on
// with it, unless told to.
#include <nlohmann/json.hpp>

#include "HarvesterRunFixture.h"
#include "unit/scripted_http_server.h"

namespace {

using namespace harvester_e2e;
using namespace std::chrono_literals;

const std::string kHaeundae = "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80";  // 해운대

class RunFolderTest : public HarvesterRunTest {
 protected:
  std::vector<std::string> Batch(std::vector<std::string> extra) const {
    extra.insert(extra.begin(), {"--keyword", kHaeundae, "--export", "rows.csv"});
    return Argv(site->rootUrl(), kKeyword, extra);
  }
  std::string ExpectedRows() const { return ExpectedResult(kKeyword) + ExpectedResult(kHaeundae); }

  // A run of `argv` killed outright at `failpoint`; its browser gone.
  void Killed(const std::vector<std::string>& argv, const std::string& failpoint) {
    extraEnv["HARVESTER_FAILPOINT"] = failpoint;
    const auto killed = Run(argv);
    extraEnv.erase("HARVESTER_FAILPOINT");
    ASSERT_FALSE(killed.timedOut) << killed.err;
    ASSERT_EQ(killed.exitCode, -1) << "not killed at " << failpoint << ":\n" << killed.err;
    ASSERT_TRUE(KilledRunIsGone());
  }
};

struct SecondRunCase {
  const char* name;
  std::vector<std::string> flags;  // of both runs
  const char* killedBefore;        // a run killed at this failpoint before them; "": none
  friend void PrintTo(const SecondRunCase& c, std::ostream* os) { *os << c.name; }
};

class SecondRunTest : public RunFolderTest, public ::testing::WithParamInterface<SecondRunCase> {};

TEST_P(SecondRunTest, IsRefusedAtOnceAndTheFirstEndsAsIfAlone) {
  const SecondRunCase& c = GetParam();
  // Both runs name one summary file and one hook: the refused one tells
  // neither, as they are the first one's.
  test_http::ScriptedHttpServer hook({test_http::Reply{}});
  std::vector<std::string> flags = c.flags;
  flags.insert(flags.end(), {"--summary", "s.json", "--notify", hook.url() + "/h"});
  const std::vector<std::string> argv = Batch(flags);
  if (*c.killedBefore) {
    std::vector<std::string> fresh = argv;
    fresh.erase(std::remove(fresh.begin(), fresh.end(), "--resume"), fresh.end());
    ASSERT_NO_FATAL_FAILURE(Killed(fresh, c.killedBefore));
  }
  const auto first = Start(argv);
  ContinueAfterwards continued{{first->pid()}};
  // Held still in the middle of its first keyword: whatever it holds, it
  // holds while the second one tries.
  ASSERT_TRUE(WaitFor([&] { return first->ErrorSoFar().find(" page 1: ") != std::string::npos; }))
      << first->ErrorSoFar();
  ASSERT_TRUE(first->Signal(SIGSTOP));
  const auto files = [&] {
    std::string all;
    for (const char* name : {"Result.txt", "rows.csv", "Result.txt.journal"})
      all += name + std::string(":") + fakes::ReadFile(runDir / name) + "\n";
    return all;
  };
  const std::string before = files();

  const auto second = Run(argv);
  EXPECT_EQ(second.exitCode, 2) << second.err;
  EXPECT_NE(second.err.find("harvester: the folder " + runDir.string() +
                            " is in use by another run (process " + std::to_string(first->pid()) +
                            ", harvester)"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(CountLinesStartingWith(second.err, "harvester:"), 1) << second.err;
  EXPECT_EQ(files(), before) << "the second run touched the first one's files";
  EXPECT_FALSE(fs::exists(runDir / "s.json"));
  EXPECT_TRUE(hook.asked().empty());

  ASSERT_TRUE(first->Signal(SIGCONT));
  const auto r = first->Wait(120s);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), ExpectedRows()) << r.err;
  EXPECT_FALSE(fs::exists(runDir / "Result.txt.stage"));
  const auto summary = nlohmann::json::parse(fakes::ReadFile(runDir / "s.json"), nullptr, false);
  EXPECT_EQ(summary["exit_code"], 0) << summary.dump(2);
  const auto told = hook.asked();
  ASSERT_EQ(told.size(), 1u) << r.err;
  EXPECT_EQ(nlohmann::json::parse(told[0].body, nullptr, false), summary);
  ExpectNothingLeftBehind(r);
}

INSTANTIATE_TEST_SUITE_P(Folder, SecondRunTest,
                         ::testing::Values(SecondRunCase{"Plain", {}, ""},
                                           SecondRunCase{
                                               "Resumed", {"--resume"}, "row-journaled:5"},
                                           SecondRunCase{"WithWorkers", {"--jobs", "2"}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A parallel run killed with keywords staged: a new run without --resume is
// refused and leaves everything as it was; --resume would go on with it, and
// --discard-unfinished throws it away on purpose.
TEST_F(RunFolderTest, AKilledRunsStageStopsANewRunUntilItIsDiscardedOnPurpose) {
  const std::vector<std::string> argv = Batch({"--jobs", "2"});
  ASSERT_NO_FATAL_FAILURE(Killed(argv, "row-journaled:12"));
  ASSERT_TRUE(fs::is_directory(runDir / "Result.txt.stage"));
  const std::string journal = fakes::ReadFile(runDir / "Result.txt.journal");
  const auto staged = [&] {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(runDir / "Result.txt.stage"))
      if (e.is_regular_file()) all += e.path().string() + ":" + fakes::ReadFile(e.path()) + "\n";
    return all;
  };
  const std::string stagedBefore = staged();
  const std::size_t requested = site->AccessLog().size();

  const auto refused = Run(argv);
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_NE(refused.err.find("harvester: the journal Result.txt.journal is of a run that did not "
                             "finish (0 of 2 keywords ended), which a new run would throw away: go "
                             "on with it with --resume"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(CountLinesStartingWith(refused.err, "harvester:"), 1) << refused.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt.journal"), journal);
  EXPECT_EQ(staged(), stagedBefore);
  EXPECT_EQ(site->AccessLog().size(), requested) << "the refused run reached the site";

  const auto discarded = Run(Batch({"--jobs", "2", "--discard-unfinished"}));
  EXPECT_EQ(discarded.exitCode, 0) << discarded.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), ExpectedRows()) << discarded.err;
  EXPECT_FALSE(fs::exists(runDir / "Result.txt.stage"));
  ExpectNothingLeftBehind(discarded);
}

}  // namespace
