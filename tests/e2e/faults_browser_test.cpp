// `harvester run` when its browser dies or hangs at a chosen point of a run:
// while a result page is on its way (a navigation), in the middle of the
// harvest of a 10,000-row page, and in the snapshot's capture; and a browser
// that stops answering (SIGSTOP). Each run ends with one message about the
// browser; the rows written before stay whole; no browser and no profile
// outlive the run; the next run in the same folder works.
#include <QCoreApplication>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "HarvesterRunFixture.h"
#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/ChromiumHost.h"
#include "fakes/ForwardingBrowser.h"
#include "form/Tmain.h"
#include "journal/Journal.h"
#include "run/HeadlessRun.h"

namespace {

using namespace harvester_e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BrowserFaultsTest : public HarvesterRunTest {
 protected:
  // The browser processes the run started, once `ready` holds; empty when the
  // run ended first or nothing came within a minute.
  static std::vector<pid_t> BrowsersOnceReady(fakes::RunningProcess& run,
                                              const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && !run.Ended()) {
      if (!ready()) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      return BrowsersOf(run.pid());
    }
    return {};
  }

  bool ResultHasARow() const {
    return fakes::ReadFile(work.path() / "Result.txt").find("\r\n") != std::string::npos;
  }

  // A second run in the same folder, started anew: the fault left nothing
  // that keeps it from working but the run it cut off, which --resume would
  // go on with; its rows follow the earlier ones whole.
  void ExpectNextRunWorks(std::size_t linesBefore) {
    const auto r =
        Run(Argv(site->rootUrl(), kKeyword, {"--max-pages", "1", "--discard-unfinished"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(WholeLines().size(), linesBefore + 10);
    ExpectNothingLeftBehind(r);
  }

  static constexpr const char* kDied[] = {"the browser ended unexpectedly (killed by signal 9)"};

  static std::vector<nlohmann::json> JsonLines(const fs::path& file) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(fakes::ReadFile(file));
    for (std::string line; std::getline(in, line);) {
      lines.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return lines;
  }

  // The pictures the journal records, by page (one table a page here).
  std::map<int, std::string> JournalPictures() const {
    std::map<int, std::string> pictures;
    for (const auto& record : JsonLines(work.path() / run::kJournalFile)) {
      if (record.is_object() && record.contains("picture") && record["picture"].is_string()) {
        pictures[record.value("p", 0)] = record["picture"];
      }
    }
    return pictures;
  }

  static void ExpectBrowserMessage(int exitCode, const std::string& err,
                                   std::vector<std::string> anyOf) {
    EXPECT_EQ(exitCode, 1) << err;
    EXPECT_EQ(CountLinesStartingWith(err, "harvester:"), 1) << err;
    EXPECT_TRUE(std::any_of(anyOf.begin(), anyOf.end(), [&](const std::string& words) {
      return err.find("harvester: " + words) != std::string::npos;
    })) << err;
  }
};

struct KillCase {
  const char* name;
  // The log pane's line (--verbose) at which the browser dies; nullptr: once
  // the site has been asked for page 2, which it holds back.
  const char* atLine;
  // The rows Result.txt may hold: page 1's 10 of 꽃남, or of the 10,000-row
  // page none (the harvest's read of the page failed) or all (it was read).
  friend void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }
};

class BrowserKillTest : public BrowserFaultsTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(BrowserKillTest, EndsCleanlyWithTheRowsBeforeWhole) {
  // The harvest reads the whole page in one call as it starts, then writes
  // the rows it read: the kill lands on the read when it comes with the
  // page's completion, on the writing when it comes with the table count.
  const bool navigation = GetParam().atLine == nullptr;
  const auto faulty =
      navigation ? StartSite({.slowFromPage = 2}, 60000) : StartSite({.badPages = true});
  const std::string keyword = navigation ? kKeyword : "bad:10000-rows";
  const auto run = Start(Argv(faulty->rootUrl(), keyword, {"--verbose"}));
  const auto browsers = BrowsersOnceReady(*run, [&] {
    return navigation ? faulty->resultPagesRequested() >= 2
                      : run->ErrorSoFar().find(GetParam().atLine) != std::string::npos;
  });
  ASSERT_FALSE(browsers.empty()) << "the run ended before its kill point";
  for (pid_t pid : browsers) ::kill(pid, SIGKILL);

  const auto r = run->Wait(30s);
  ASSERT_FALSE(r.timedOut) << "the run outlived its browser";
  ExpectBrowserMessage(r.exitCode, r.err, {std::begin(kDied), std::end(kDied)});
  const std::vector<std::string> lines = WholeLines();
  if (navigation) {
    EXPECT_EQ(IntactRows(kKeyword), 10);
  } else {
    EXPECT_TRUE(lines.empty() || lines.size() == 10'000u) << lines.size() << " rows";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      ASSERT_EQ(lines[i], n + ",ROW " + n + ",1 KB,\r\n");
    }
  }
  ExpectNothingLeftBehind(r);
  for (pid_t pid : browsers) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << pid;
  ExpectNextRunWorks(lines.size());
}

INSTANTIATE_TEST_SUITE_P(Browser, BrowserKillTest,
                         ::testing::Values(KillCase{"DuringNavigation", nullptr},
                                           KillCase{"AsTheHarvestReadsThePage",
                                                    "[Page Loading Completed!!!] nStep:[30]"},
                                           KillCase{"WhileTheHarvestWritesRows", "Table Count:["}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopped, the browser neither dies nor answers: the next call runs into its
// time-out (15 s) and a check of the browser's own session (3 s) finds it
// gone. Stopped while a page loads, no call is under way: the page time-out
// comes first and asks the browser before it blames the site. The process
// is continued afterwards whatever happened.
struct HangCase {
  const char* name;
  bool whileLoading;  // stopped while the site holds page 2 back, else mid-harvest
  friend void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }
};

class BrowserHangTest : public BrowserFaultsTest, public ::testing::WithParamInterface<HangCase> {};

TEST_P(BrowserHangTest, EndsTheRunWithinTheCallTimeOutNamingTheBrowser) {
  const bool loading = GetParam().whileLoading;
  const auto served = loading ? StartSite({.slowFromPage = 2}, 60000) : StartSite({});
  const std::vector<std::string> extra = loading
                                             ? std::vector<std::string>{"--page-timeout-ms", "2000"}
                                             : std::vector<std::string>{"--delay-ms", "300"};
  const auto run = Start(Argv(served->rootUrl(), kKeyword, extra));
  const auto browsers = BrowsersOnceReady(
      *run, [&] { return loading ? served->resultPagesRequested() >= 2 : ResultHasARow(); });
  ASSERT_FALSE(browsers.empty()) << "the run ended before its stop point";
  const ContinueAfterwards continueAfterwards{browsers};
  for (pid_t pid : browsers) ::kill(pid, SIGSTOP);

  const auto r = run->Wait(60s);
  ASSERT_FALSE(r.timedOut) << "the run hangs with its browser";
  ExpectBrowserMessage(r.exitCode, r.err, {"the browser stopped answering"});
  const int rows = IntactRows(kKeyword);
  EXPECT_GE(rows, loading ? 10 : 1);
  ExpectNothingLeftBehind(r);
  ExpectNextRunWorks(static_cast<std::size_t>(rows));
}

INSTANTIATE_TEST_SUITE_P(Browser, BrowserHangTest,
                         ::testing::Values(HangCase{"StoppedMidHarvest", false},
                                           HangCase{"StoppedWhileAPageLoads", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The snapshot's capture is the one call the run makes through the browser
// control itself, so the kill goes in right there, in-process: a control
// that kills its browser just before the n-th capture.
class KillingBrowser final : public fakes::ForwardingBrowser {
 public:
  KillingBrowser(browser::WebBrowser& inner, pid_t pid, int killAtCapture)
      : ForwardingBrowser(inner), pid_(pid), killAt_(killAtCapture) {
    inner.OnNavigateComplete2 = [this](const auto& id, const auto& url) {
      if (OnNavigateComplete2) OnNavigateComplete2(id, url);
    };
    inner.OnDocumentComplete = [this](const auto& id, const auto& url) {
      if (OnDocumentComplete) OnDocumentComplete(id, url);
    };
    inner.OnNewWindow2 = [this](bool& cancel) {
      if (OnNewWindow2) OnNewWindow2(cancel);
    };
    inner.OnProgressChange = [this](std::int32_t p, std::int32_t max) {
      if (OnProgressChange) OnProgressChange(p, max);
    };
    inner.OnBrowserFailed = [this](const std::string& m) {
      if (OnBrowserFailed) OnBrowserFailed(m);
    };
  }
  std::optional<browser::RgbImage> CapturePixels() override {
    if (++captures_ == killAt_) ::kill(pid_, SIGKILL);
    return ForwardingBrowser::CapturePixels();
  }

 private:
  pid_t pid_;
  int killAt_;
  int captures_ = 0;
};

class KillingHost final : public browser::BrowserHost {
 public:
  KillingHost(std::unique_ptr<browser::BrowserHost> inner, int killAtCapture)
      : inner_(std::move(inner)),
        cdp_(dynamic_cast<browser::cdp::CdpBrowser&>(inner_->Browser())),
        browser_(inner_->Browser(), cdp_.browserPid(), killAtCapture) {
    inner_->OnDocumentFailed = [this](const browser::DocumentFailure& f) {
      if (OnDocumentFailed) OnDocumentFailed(f);
    };
  }
  browser::WebBrowser& Browser() override { return browser_; }
  bool IsLoading() const override { return inner_->IsLoading(); }
  unsigned long long RoundTrips() const override { return inner_->RoundTrips(); }
  void SetFrameSink(std::function<void(const std::string&)> sink) override {
    inner_->SetFrameSink(std::move(sink));
  }
  void MouseEvent(const std::string& type, int x, int y, const std::string& button, int clicks,
                  int dx, int dy, int modifiers) override {
    inner_->MouseEvent(type, x, y, button, clicks, dx, dy, modifiers);
  }
  void KeyEvent(const std::string& type, const std::string& key, const std::string& code,
                const std::string& text, int vk, int modifiers) override {
    inner_->KeyEvent(type, key, code, text, vk, modifiers);
  }
  int ReadFd() const override { return inner_->ReadFd(); }
  void ReadAvailable() override { inner_->ReadAvailable(); }
  bool HasQueuedEvents() const override { return inner_->HasQueuedEvents(); }
  bool DispatchOneEvent() override { return inner_->DispatchOneEvent(); }
  const void* EventSource() const override { return inner_->EventSource(); }
  const void* BrowserIdentity() const override { return inner_->BrowserIdentity(); }

  pid_t pid() const { return cdp_.browserPid(); }

 private:
  std::unique_ptr<browser::BrowserHost> inner_;
  browser::cdp::CdpBrowser& cdp_;
  KillingBrowser browser_;
};

QCoreApplication& Application() {
  static int argc = 1;
  static char name[] = "e2e_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

TEST_F(BrowserFaultsTest, BrowserKilledDuringASnapshotEndsCleanly) {
  Application();
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string restoreTmp = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", tmp().c_str(), 1);
  nStep = 0;  // the step machine's state is the process's
  pTopDisp.reset();

  run::RunOptions run;
  run.site = site->rootUrl();
  run.user = options.userId;
  run.password = options.password;
  run.keywords = {kKeyword};
  run.snapshotDir = work.path() / "shots";
  run.delayMs = 0;
  run.exports = {"rows.jsonl"};
  pid_t browserPid = -1;
  std::ostringstream err;
  // The second capture: page 2's, once page 1 is whole with its snapshot.
  const run::RunReport report = run::RunHeadless(
      run,
      [&](const browser::BrowserRequest& request,
          std::string& error) -> std::unique_ptr<browser::BrowserHost> {
        auto host = browser::cdp::StartChromium(request, error);
        if (!host) return nullptr;
        auto killing = std::make_unique<KillingHost>(std::move(host), 2);
        browserPid = killing->pid();
        return killing;
      },
      err);
  if (oldTmp) {
    ::setenv("TMPDIR", restoreTmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }

  ASSERT_GT(browserPid, 0) << err.str();
  ExpectBrowserMessage(report.exitCode, err.str(), {std::begin(kDied), std::end(kDied)});
  // Page 1's 10 rows, then page 2's 20 written before its capture.
  EXPECT_EQ(IntactRows(kKeyword), 30);
  EXPECT_EQ(report.rowsLost, 0);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(browserPid))) << "the browser remains";
  EXPECT_TRUE(ProfilesIn(tmp()).empty());
  EXPECT_EQ(err.str().find(options.password), std::string::npos);

  // The blank picture written for page 2's table is nobody's evidence: its
  // rows say the capture failed, and so do the progress and the summary.
  const std::string why = "the browser gave no picture of the page";
  EXPECT_NE(err.str().find("page 2: the picture of table "), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("could not be taken (" + why + ")"), std::string::npos) << err.str();
  EXPECT_EQ(report.capturesFailed, 1);
  ASSERT_EQ(report.keywords.size(), 1u);
  EXPECT_EQ(report.keywords[0].capturesFailed, 1);
  EXPECT_EQ(report.snapshots, 1);
  const auto rows = JsonLines(work.path() / "rows.jsonl");
  ASSERT_EQ(rows.size(), 30u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i]["snapshot"].is_null(), i >= 10);
    EXPECT_EQ(rows[i]["snapshot_sha256"].is_null(), i >= 10);
    EXPECT_EQ(rows[i]["snapshot_error"], i >= 10 ? nlohmann::json(why) : nullptr);
  }
  const fs::path folder = work.path() / "shots" / kKeyword;
  std::map<int, std::string> pictures = JournalPictures();
  ASSERT_EQ(pictures.count(1), 1u);
  EXPECT_EQ(pictures.count(2), 0u) << "the blank picture is journaled as page 2's";
  std::vector<fs::path> blank;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().string() != pictures[1]) blank.push_back(e.path());
  }
  ASSERT_EQ(blank.size(), 1u) << "the blank picture is written all the same";
  EXPECT_NE(fakes::ReadFile(work.path() / run::kJournalFile).find("\"capture_failed\":\"" + why),
            std::string::npos);

  // Resumed, page 2's rows are passed and its picture taken again.
  const auto resumed = Run(Argv(site->rootUrl(), kKeyword, {"--resume", "--export", "rows.jsonl"}));
  ASSERT_FALSE(resumed.timedOut) << resumed.err;
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(IntactRows(kKeyword), static_cast<int>(ExpectedLines(kKeyword).size()));
  pictures = JournalPictures();
  ASSERT_EQ(pictures.count(2), 1u) << resumed.err;
  EXPECT_NE(pictures[2], blank.front().string());
  EXPECT_NE(fakes::ReadFile(pictures[2]), fakes::ReadFile(blank.front()));
  const auto all = JsonLines(work.path() / "rows.jsonl");
  EXPECT_EQ(all.size(), ExpectedLines(kKeyword).size());
  ExpectNothingLeftBehind(resumed);
}

}  // namespace
