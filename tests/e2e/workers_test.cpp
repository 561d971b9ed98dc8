// Several workers side by side (--jobs), over the local browser's contexts
// or over several browsers: "Result.txt" and the exports read as one worker's
// would, a browser that cannot be reached or that dies costs no keyword, and
// a run killed with its workers busy resumes to the same files.
#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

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

  // Each keyword's pages counted once, however often one was gone over
  // again (in a fresh context, or by the worker that took the keyword up):
  // in its line, the summary line, --summary (s.json) and the workers' own
  // figures.
  void ExpectEachPageOnce(const fakes::ProcessResult& r,
                          const std::vector<std::string>& keywords) const {
    const Json summary = Json::parse(fakes::ReadFile(runDir / "s.json"), nullptr, false);
    ASSERT_TRUE(summary.is_object()) << r.err;
    int pages = 0;
    for (std::size_t i = 0; i < keywords.size(); ++i) {
      const int rows = static_cast<int>(ExpectedLines(keywords[i]).size());
      const int own = PagesHolding(rows);
      pages += own;
      EXPECT_EQ(summary["keywords"][i]["pages"], own) << keywords[i];
      EXPECT_NE(r.err.find("keyword \"" + keywords[i] + "\": " + std::to_string(own) + " pages, " +
                           std::to_string(rows) + " rows, "),
                std::string::npos)
          << r.err;
    }
    EXPECT_EQ(summary["totals"]["pages"], pages);
    EXPECT_NE(r.err.find("harvested " + std::to_string(pages) + " pages, "), std::string::npos)
        << r.err;
    int workerPages = 0;
    for (const auto& w : summary["workers"]) workerPages += w.value("pages", 0);
    EXPECT_EQ(workerPages, pages) << summary.dump();
  }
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

// Four workers over two local browsers, each browser and its workers on a
// thread of their own: the same files as one worker's, every line of the
// threads' output whole.
TEST_F(WorkersTest, WorkersOverTwoLocalBrowsersWriteWhatOneWorkerWrites) {
  fakes::ScopedWorkDir single;
  const auto one = RunIn(single.path(), Batch(site->rootUrl(), kSix, {}));
  ASSERT_EQ(one.exitCode, 0) << one.err;

  const auto r = Run(Batch(site->rootUrl(), kSix,
                           {"--jobs", "4", "--browsers", "2", "--verbose", "--summary", "s.json"}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), Expected(kSix)) << r.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "rows.csv"), fakes::ReadFile(single.path() / "rows.csv"));
  const Json summary = Json::parse(fakes::ReadFile(runDir / "s.json"), nullptr, false);
  ASSERT_TRUE(summary.is_object()) << r.err;
  ASSERT_EQ(summary["browsers"].size(), 2u) << summary.dump(2);
  // Dealt in turn: w1 and w3 in the first browser, w2 and w4 in the second.
  ASSERT_EQ(summary["workers"].size(), 4u) << summary.dump(2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(summary["workers"][i]["browser"], i % 2 == 0 ? "local 1" : "local 2")
        << summary.dump(2);
  }
  // A progress line cut by another thread's would not start with its worker.
  std::istringstream lines(r.err);
  int progress = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("] page ") == std::string::npos) continue;
    progress++;
    EXPECT_EQ(line.rfind("[w", 0), 0u) << line;
  }
  EXPECT_GE(progress, 6) << r.err;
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
    return Run(
        Batch(slow->rootUrl(), two,
              {"--jobs", "2", "--browser-endpoint", "http://127.0.0.1:" + doomed.port(),
               "--browser-endpoint", "http://127.0.0.1:" + spare.port(), "--summary", "s.json"}));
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
  ExpectEachPageOnce(r, two);
  EXPECT_TRUE(NoStageLeft());
  ExpectNothingLeftBehind(r);
}

// The same over two local browsers: the keyword of the browser that dies
// goes on in a worker of the other browser's thread.
TEST_F(WorkersTest, AKeywordWhoseLocalBrowserDiesGoesOnInTheOtherBrowsersThread) {
  const auto slow = StartSite({}, 150);
  const std::vector<std::string> two = {kSix[0], kSix[1]};
  const auto run =
      Start(Batch(slow->rootUrl(), two, {"--jobs", "2", "--browsers", "2", "--summary", "s.json"}));
  // The first worker has 꽃남 and works in the first browser started.
  const fs::path stagedRows = runDir / "Result.txt.stage" / "0" / "Result.txt";
  ASSERT_TRUE(WaitFor([&] {
    return fakes::ReadFile(stagedRows).find("\r\n") != std::string::npos || run->Ended();
  }));
  ASSERT_FALSE(run->Ended()) << run->ErrorSoFar();
  std::vector<pid_t> browsers = BrowsersOf(run->pid());
  ASSERT_EQ(browsers.size(), 2u) << run->ErrorSoFar();
  ::kill(*std::min_element(browsers.begin(), browsers.end(),
                           [](pid_t a, pid_t b) { return StartTicks(a) < StartTicks(b); }),
         SIGKILL);
  const auto r = run->Wait(60s);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Occurrences(r.err, "[w2 " + kSix[0] +
                                   "] another worker goes on with the keyword where it stopped"),
            1u)
      << r.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), Expected(two)) << r.err;
  ExpectEachPageOnce(r, two);
  EXPECT_TRUE(NoStageLeft());
  ExpectNothingLeftBehind(r);
}

// A worker's page in a context of its own whose renderer hangs for good: the
// search goes on in a fresh page in a fresh context, which the hung renderer
// cannot hold up, logged in again there (the old context's cookies went).
// The third page the site serves is, but for a very slow login, the second
// page of 꽃남: its first page is gone over again in the fresh context.
TEST_F(WorkersTest, AWorkerWhosePageHangsGoesOnInAFreshContext) {
  const auto hanging = StartSite({.hangOnce = {3}});
  const std::vector<std::string> two = {kSix[0], kSix[1]};
  const auto r = Run(Batch(hanging->rootUrl(), two,
                           {"--jobs", "2", "--page-timeout-ms", "5000", "--summary", "s.json"}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Occurrences(r.err, "not loaded within 5000 ms, trying again"), 1u) << r.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), Expected(two)) << r.err;
  ExpectEachPageOnce(r, two);
  int logins = 0;
  for (const auto& entry : hanging->AccessLog()) {
    logins += entry.find(" POST /login.jsp") != std::string::npos;
  }
  EXPECT_EQ(logins, 3) << "one per worker, and one in the fresh context";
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

  const auto resumed =
      Run(Batch(site->rootUrl(), kSix, {"--jobs", "3", "--resume", "--summary", "s.json"}));
  ASSERT_FALSE(resumed.timedOut) << resumed.err;
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), Expected(kSix)) << resumed.err;
  // Each keyword counts all it has, what the killed run did of it included.
  const Json summary = Json::parse(fakes::ReadFile(runDir / "s.json"), nullptr, false);
  ASSERT_TRUE(summary.is_object()) << resumed.err;
  for (std::size_t i = 0; i < kSix.size(); ++i) {
    EXPECT_EQ(summary["keywords"][i]["rows"], ExpectedLines(kSix[i]).size()) << kSix[i];
  }
  EXPECT_EQ(summary["totals"].value("rows", 0) + summary["totals"].value("rows_before", 0),
            static_cast<int>(Occurrences(Expected(kSix), "\r\n")));
  EXPECT_GE(summary["totals"].value("rows_before", 0), 15);
  EXPECT_EQ(fakes::ReadFile(runDir / "rows.csv"), fakes::ReadFile(single.path() / "rows.csv"))
      << resumed.err;
  EXPECT_TRUE(NoStageLeft());

  // A one-worker resume of it is refused: its rows are staged otherwise.
  const auto refused = Run(Batch(site->rootUrl(), kSix, {"--resume"}));
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_NE(refused.err.find("with --jobs above 1"), std::string::npos) << refused.err;
}

// Result.txt cannot take the keywords (a folder of that name stands there):
// the run ends with exit 6 and its summary, every keyword's rows whole in its
// stage, and a resumed run puts them in once it can.
TEST_F(WorkersTest, AMergeThatFailsEndsWithItsSummaryAndTheRowsStaged) {
  // 영화 ends first, so its merge fails while the others still search.
  const std::vector<std::string> three = {kSix[2], kSix[0], kSix[1]};
  fs::create_directory(runDir / "Result.txt");
  const auto r = Run(Batch(site->rootUrl(), three, {"--jobs", "2", "--summary", "s.json"}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_NE(r.err.find("cannot append a keyword's staged rows to Result.txt: Is a directory"),
            std::string::npos)
      << r.err;
  const Json summary = Json::parse(fakes::ReadFile(runDir / "s.json"), nullptr, false);
  ASSERT_TRUE(summary.is_object()) << r.err;
  EXPECT_EQ(summary["exit_code"], 6);
  EXPECT_EQ(summary["totals"]["keywords_staged"], 3) << summary.dump(2);
  for (std::size_t i = 0; i < three.size(); ++i) {
    const Json& k = summary["keywords"][i];
    EXPECT_EQ(k["outcome"], "done") << k.dump();
    const fs::path staged = runDir / k.value("rows_in", "");
    EXPECT_EQ(fakes::ReadFile(staged), ExpectedResult(three[i])) << staged;
  }
  ExpectNothingLeftBehind(r);

  fs::remove(runDir / "Result.txt");
  const auto resumed = Run(Batch(site->rootUrl(), three, {"--jobs", "2", "--resume"}));
  ASSERT_FALSE(resumed.timedOut) << resumed.err;
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), Expected(three)) << resumed.err;
  EXPECT_TRUE(NoStageLeft());
}

// A batch far larger than the open files the process may hold: a keyword's
// stage holds files open only while a worker searches it, so 120 keywords
// with two exports (three files each) run at a limit of 256.
TEST_F(WorkersTest, ManyKeywordsRunWithinALowOpenFileLimit) {
  std::vector<std::string> titles;
  for (const auto& item : site->catalogue().items()) {
    if (titles.size() == 120) break;
    if (std::find(titles.begin(), titles.end(), item.title) == titles.end()) {
      titles.push_back(item.title);
    }
  }
  ASSERT_EQ(titles.size(), 120u);
  {
    std::ofstream list(runDir / "list.txt", std::ios::binary);
    for (const std::string& title : titles) list << title << "\n";
  }
  std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -n 256 && exec \"$0\" \"$@\""};
  const std::vector<std::string> run = Argv(site->rootUrl(), titles.front(),
                                            {"--keywords-file", "list.txt", "--jobs", "4",
                                             "--export", "rows.csv", "--export", "rows.jsonl"});
  argv.insert(argv.end(), run.begin(), run.end());
  const auto r = Run(argv);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), Expected(titles));
  EXPECT_TRUE(NoStageLeft());
  ExpectNothingLeftBehind(r);
}

// The one browser of three workers lost, or the run stopped by SIGTERM, with
// a keyword in hand: what is said and what the summary holds is what the
// files hold. No worker can go on with a lost keyword, and none is said to;
// every keyword's rows are where its summary says, as many as it says; and a
// resumed run makes Result.txt whole.
struct CutCase {
  const char* name;
  bool killBrowser;            // else SIGTERM to the harvester
  const char* outcome;         // of the keyword in hand
  const char* browsers = "1";  // local browsers the workers are spread over
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class WorkersCutTest : public WorkersTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(WorkersCutTest, TheSummaryTellsWhereEveryRowIs) {
  const CutCase& c = GetParam();
  const auto slow = StartSite({}, 150);
  const std::vector<std::string> four(kSix.begin(), kSix.begin() + 4);
  const auto run = Start(Batch(slow->rootUrl(), four,
                               {"--jobs", "3", "--browsers", c.browsers, "--summary", "s.json"}));
  ASSERT_TRUE(WaitFor([&] {
    return run->ErrorSoFar().find("[w1 " + kSix[0] + "] page 2:") != std::string::npos ||
           run->Ended();
  }));
  ASSERT_FALSE(run->Ended()) << run->ErrorSoFar();
  if (c.killBrowser) {
    const auto browsers = BrowsersOf(run->pid());
    ASSERT_FALSE(browsers.empty());
    for (pid_t pid : browsers) ::kill(pid, SIGKILL);
  } else {
    ASSERT_TRUE(run->Signal(SIGTERM));
  }
  const auto r = run->Wait(60s);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.err.find("another worker goes on"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(runDir / "Result.txt")) << "the first keyword never ended";

  const Json summary = Json::parse(fakes::ReadFile(runDir / "s.json"), nullptr, false);
  ASSERT_TRUE(summary.is_object()) << r.err;
  EXPECT_EQ(summary["exit_code"], r.exitCode);
  const Json& first = summary["keywords"][0];
  EXPECT_EQ(first["outcome"], c.outcome) << first.dump();
  EXPECT_GE(first.value("rows", 0), 30) << first.dump();
  EXPECT_GE(first.value("stopped_at_page", 0), 2) << first.dump();
  EXPECT_TRUE(first["message"].is_string()) << first.dump();
  int staged = 0, rows = 0;
  for (const Json& k : summary["keywords"]) {
    SCOPED_TRACE(k.dump());
    if (k["rows_in"].is_null()) {
      EXPECT_EQ(k["rows"], 0);
      continue;
    }
    const std::string file = k["rows_in"];
    EXPECT_EQ(file.rfind("Result.txt.stage/", 0), 0u);
    const std::size_t lines = Occurrences(fakes::ReadFile(runDir / file), "\r\n");
    EXPECT_EQ(static_cast<int>(lines), k.value("rows", -1)) << file;
    staged++;
    rows += k.value("rows", 0);
  }
  EXPECT_EQ(summary["totals"]["keywords_staged"], staged);
  EXPECT_EQ(summary["totals"]["rows_staged"], rows);
  ExpectNothingLeftBehind(r);

  const auto resumed =
      Run(Batch(slow->rootUrl(), four, {"--jobs", "3", "--browsers", c.browsers, "--resume"}));
  ASSERT_FALSE(resumed.timedOut) << resumed.err;
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), Expected(four)) << resumed.err;
  EXPECT_TRUE(NoStageLeft());
}

INSTANTIATE_TEST_SUITE_P(Workers, WorkersCutTest,
                         ::testing::Values(CutCase{"BrowserLost", true, "unfinished"},
                                           CutCase{"Sigterm", false, "stopped"},
                                           CutCase{"SigtermOverTwoBrowsers", false, "stopped",
                                                   "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
