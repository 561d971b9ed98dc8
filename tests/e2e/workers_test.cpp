// Several workers side by side (--jobs), over the local browser's contexts
// or over several browsers: "Result.txt" and the exports read as one worker's
// would, a browser that cannot be reached or that dies costs no keyword, and
// a run killed with its workers busy resumes to the same files.
#include <future>
#include <nlohmann/json.hpp>

#include "HarvesterRunFixture.h"
#include "RemoteBrowser.h"

namespace {

using namespace harvester_e2e;
using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::vector<std::string> kSix = {
    "\xEA\xBD\x83\xEB\x82\xA8",              // 꽃남: three pages
    "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80",  // 해운대
    "\xEC\x98\x81\xED\x99\x94",              // 영화
    "\xEC\x9D\x8C\xEC\x95\x85",              // 음악: no rows
    "\xEB\x93\x9C\xEB\x9D\xBC\xEB\xA7\x88",  // 드라마
    "\xEB\x89\xB4\xEC\x8A\xA4",              // 뉴스
};

class WorkersTest : public HarvesterRunTest {
 protected:
  // The batch of `keywords` on `siteUrl`, exported to rows.csv, then `extra`.
  std::vector<std::string> Batch(const std::string& siteUrl,
                                 const std::vector<std::string>& keywords,
                                 std::vector<std::string> extra) const {
    std::vector<std::string> more;
    for (std::size_t i = 1; i < keywords.size(); ++i)
      more.insert(more.end(), {"--keyword", keywords[i]});
    more.insert(more.end(), {"--export", "rows.csv"});
    extra.insert(extra.begin(), more.begin(), more.end());
    return Argv(siteUrl, keywords.front(), extra);
  }
  std::string Expected(const std::vector<std::string>& keywords) const {
    std::string all;
    for (const std::string& k : keywords) all += ExpectedResult(k);
    return all;
  }
  bool NoStageLeft() const { return !fs::exists(runDir / "Result.txt.stage"); }
};

TEST_F(WorkersTest, ThreeWorkersWriteWhatOneWorkerWritesInTheOrderGiven) {
  // One worker's files, to compare with.
  fakes::ScopedWorkDir single;
  const auto one = RunIn(single.path(), Batch(site->rootUrl(), kSix, {}));
  ASSERT_EQ(one.exitCode, 0) << one.err;
  ASSERT_EQ(fakes::ReadFile(single.path() / "Result.txt"), Expected(kSix)) << one.err;

  const auto r = Run(Batch(site->rootUrl(), kSix, {"--jobs", "3", "--summary", "s.json"}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), Expected(kSix)) << r.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "rows.csv"), fakes::ReadFile(single.path() / "rows.csv"));
  // Progress lines name the worker and the keyword.
  EXPECT_NE(r.err.find("[w1 " + kSix[0] + "] page 1:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("keywords per minute with 3 workers"), std::string::npos) << r.err;
  const Json summary = Json::parse(fakes::ReadFile(runDir / "s.json"), nullptr, false);
  ASSERT_TRUE(summary.is_object());
  ASSERT_EQ(summary["workers"].size(), 3u) << summary.dump(2);
  int keywords = 0;
  for (const Json& w : summary["workers"]) keywords += w.value("keywords", 0);
  EXPECT_EQ(keywords, 6) << summary.dump(2);
  EXPECT_EQ(summary["browsers"].size(), 1u) << summary.dump(2);
  EXPECT_GT(summary["totals"].value("keywords_per_minute", 0.0), 0.0);
  EXPECT_TRUE(NoStageLeft());
  ExpectNothingLeftBehind(r);
}

TEST_F(WorkersTest, AnEndpointThatCannotBeReachedGivesItsWorkersToTheOthers) {
  RemoteBrowser remote;
  ASSERT_TRUE(remote.error().empty()) << remote.error();
  const std::string dead = "http://127.0.0.1:" + std::to_string(UnusedPort());
  const std::vector<std::string> four(kSix.begin(), kSix.begin() + 4);
  const auto r = Run(Batch(site->rootUrl(), four,
                           {"--jobs", "2", "--browser-endpoint", dead, "--browser-endpoint",
                            "http://127.0.0.1:" + remote.port()}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Occurrences(r.err, "the workers of " + dead + " go to the other browsers"), 1u)
      << r.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), Expected(four)) << r.err;
  EXPECT_NE(r.err.find("worker w2 (http://127.0.0.1:" + remote.port()), std::string::npos) << r.err;
  ExpectNothingLeftBehind(r);
}

TEST_F(WorkersTest, AKeywordWhoseBrowserDiesIsFinishedOnceByAnotherWorker) {
  // Slow pages, so that the first worker is still in its keyword when its
  // browser goes.
  const auto slow = StartSite({}, 150);
  RemoteBrowser doomed;
  RemoteBrowser spare;
  ASSERT_TRUE(doomed.error().empty() && spare.error().empty()) << doomed.error() << spare.error();
  const std::vector<std::string> two = {kSix[0], kSix[1]};
  auto running = std::async(std::launch::async, [&] {
    return Run(Batch(slow->rootUrl(), two,
                     {"--jobs", "2", "--browser-endpoint", "http://127.0.0.1:" + doomed.port(),
                      "--browser-endpoint", "http://127.0.0.1:" + spare.port()}));
  });
  // The first worker has 꽃남 (dealt in order) and works in `doomed`: killed
  // once the first page's rows are journaled in its stage.
  const fs::path stagedRows = runDir / "Result.txt.stage" / "0" / "Result.txt";
  ASSERT_TRUE(WaitFor([&] {
    return fakes::ReadFile(stagedRows).find("\r\n") != std::string::npos ||
           running.wait_for(0s) == std::future_status::ready;
  }));
  doomed.Kill();
  const auto r = running.get();
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Occurrences(r.err, "another worker goes on with the keyword where it stopped"), 1u)
      << r.err;
  // Every row once, in the order given.
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), Expected(two)) << r.err;
  EXPECT_TRUE(NoStageLeft());
  ExpectNothingLeftBehind(r);
}

TEST_F(WorkersTest, ARunKilledWithItsWorkersBusyResumesToTheSameFiles) {
  fakes::ScopedWorkDir single;
  const auto one = RunIn(single.path(), Batch(site->rootUrl(), kSix, {}));
  ASSERT_EQ(one.exitCode, 0) << one.err;

  // Killed outright after the fifteenth row any worker journaled.
  extraEnv["HARVESTER_FAILPOINT"] = "row-journaled:15";
  const auto killed = Run(Batch(site->rootUrl(), kSix, {"--jobs", "3"}));
  ASSERT_EQ(killed.exitCode, -1) << killed.err;
  ASSERT_TRUE(KilledRunIsGone());
  extraEnv.erase("HARVESTER_FAILPOINT");

  const auto resumed = Run(Batch(site->rootUrl(), kSix, {"--jobs", "3", "--resume"}));
  ASSERT_FALSE(resumed.timedOut) << resumed.err;
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), Expected(kSix)) << resumed.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "rows.csv"), fakes::ReadFile(single.path() / "rows.csv"))
      << resumed.err;
  EXPECT_TRUE(NoStageLeft());

  // A one-worker resume of it is refused: its rows are staged otherwise.
  const auto refused = Run(Batch(site->rootUrl(), kSix, {"--resume"}));
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_NE(refused.err.find("with --jobs above 1"), std::string::npos) << refused.err;
}

}  // namespace
