// The browser's life against a real Chromium: start-up failures, a browser
// killed mid-session, clean shut-down, and the pixels of the browser area.
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "cdp_e2e_fixture.h"

namespace browser::cdp::testing {
namespace {

using CdpLifecycle = CdpE2ETest;

// Signal 0 delivers nothing and only runs kill's checks. An error other than ESRCH, such as EPERM,
// still means the pid is in use, so it counts as existing.
bool ProcessExists(pid_t pid) {
  // A zombie still exists for kill(); only a reaped child is gone.
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Takes handles to a document, a collection and an element while the browser lives, so that later
// calls through them can be shown to fail after the kill.
TEST_F(CdpLifecycle, KilledBrowserIsReportedOnceAndEveryCallFailsFast) {
  NavigateAndWait(site_.Url("/"));
  auto main = MainDocument();
  ASSERT_TRUE(main);
  auto all = main->get_all();
  auto target = all->tags("TD")->item(0)->QueryElement();
  // The pid and profile path are copied out now because the browser object is destroyed before
  // they are checked.
  const pid_t pid = browser_->browserPid();
  const std::string profile = browser_->profileDir();
  ASSERT_TRUE(std::filesystem::exists(profile));

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // The report reaches failures_ through the fixture's OnBrowserFailed handler while Run
  // dispatches events. SIGKILL is signal 9, hence the text looked for.
  ASSERT_TRUE(Run([&] { return !failures_.empty(); }, 10s));
  EXPECT_NE(failures_[0].find("signal 9"), std::string::npos) << failures_[0];

  // One second covers all these calls together, so none of them may sit out a long wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(browser_->ReadyState());
  EXPECT_FALSE(browser_->Document());
  EXPECT_FALSE(browser_->Navigate(site_.Url("/")));
  EXPECT_FALSE(browser_->CapturePixels());
  EXPECT_FALSE(target->click());
  EXPECT_FALSE(main->get_all());
  EXPECT_FALSE(MainDocument());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "failed calls must not wait";
  // The condition is never true, so Run dispatches for the whole 100 ms and a second report would
  // be recorded.
  Run([] { return false; }, 100ms);
  EXPECT_EQ(failures_.size(), 1u);

  // Handles may outlive the browser; releasing them then is harmless.
  browser_.reset();
  target.reset();
  all.reset();
  main.reset();
  EXPECT_FALSE(ProcessExists(pid)) << "reaped, not a zombie";
  EXPECT_FALSE(std::filesystem::exists(profile));

  // The next browser starts and works.
  Relaunch({});
  // A failed ASSERT inside Relaunch leaves only Relaunch, so the pointer is checked again before
  // use.
  ASSERT_TRUE(browser_);
  NavigateAndWait(site_.Url("/result.html"));
  EXPECT_EQ(browser_->ReadyState(), kReadyStateComplete);
}

TEST_F(CdpLifecycle, BrowserThatStopsAnsweringIsReportedOnceAfterItsTimeOut) {
  CdpBrowser::Options options;
  // A short limit keeps the one call that must run into it from slowing the test.
  options.callTimeout = 1s;
  Relaunch(options);
  ASSERT_TRUE(browser_);
  NavigateAndWait(site_.Url("/"));
  const pid_t pid = browser_->browserPid();
  // A stopped process neither exits nor closes its connections, so only the call's time limit can
  // reveal the trouble.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);  // alive, but deaf

  EXPECT_FALSE(browser_->ReadyState()) << "the call times out";
  EXPECT_TRUE(browser_->failed());
  // The clock starts after the ReadyState call, which alone spends the one-second limit.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(browser_->Document());
  EXPECT_FALSE(browser_->CapturePixels());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "after that, no more waiting";
  ASSERT_TRUE(Run([&] { return !failures_.empty(); }, 5s));
  EXPECT_NE(failures_[0].find("stopped answering"), std::string::npos) << failures_[0];
  Run([] { return false; }, 100ms);
  EXPECT_EQ(failures_.size(), 1u);

  browser_.reset();  // kills what does not answer, and reaps it
  EXPECT_FALSE(ProcessExists(pid));
}

TEST_F(CdpLifecycle, CrashedPageIsReportedOnceAndCallsFailFast) {
  NavigateAndWait(site_.Url("/"));
  // Page.crash brings down the page's renderer while the browser process stays up, so this failure
  // is told by its message and not by an exit signal.
  ASSERT_TRUE(browser_->page().Post("Page.crash"));
  ASSERT_TRUE(Run([&] { return !failures_.empty(); }, 10s));
  EXPECT_NE(failures_[0].find("crashed"), std::string::npos) << failures_[0];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(browser_->ReadyState());
  EXPECT_FALSE(browser_->Document());
  EXPECT_FALSE(browser_->Navigate(site_.Url("/")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  Run([] { return false; }, 100ms);
  EXPECT_EQ(failures_.size(), 1u);
}

TEST_F(CdpLifecycle, ShutDownLeavesNoProcessAndNoProfile) {
  const pid_t pid = browser_->browserPid();
  const std::string profile = browser_->profileDir();
  ASSERT_TRUE(ProcessExists(pid));
  browser_.reset();
  EXPECT_FALSE(ProcessExists(pid));
  EXPECT_FALSE(std::filesystem::exists(profile));
  // The fixture's handler was still installed during the reset, so a report raised by the
  // shut-down would be in failures_.
  EXPECT_TRUE(failures_.empty()) << "a shut-down we asked for is no failure";
}

TEST_F(CdpLifecycle, ThePixelsFollowTheSizeOfTheBrowserArea) {
  EXPECT_EQ(browser_->Width(), 530);
  EXPECT_EQ(browser_->Height(), 634);
  NavigateAndWait(site_.Url("/red.html"));
  struct Size {
    int width, height;
  };
  // The first size repeats the starting one. At 801 wide a row takes 2403 bytes, not a multiple of
  // four, so rows padded to four bytes would fail the size check below.
  for (const Size size : {Size{530, 634}, Size{320, 200}, Size{801, 377}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    browser_->SetSize(size.width, size.height);
    EXPECT_EQ(browser_->Width(), size.width);
    EXPECT_EQ(browser_->Height(), size.height);
    const auto image = browser_->CapturePixels();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, size.width);
    ASSERT_EQ(image->height, size.height);
    ASSERT_EQ(image->pixels.size(), static_cast<std::size_t>(size.width) * size.height * 3);
    // Checks the first and last pixel. At 320x200 the last starts at (199 * 320 + 319) * 3 =
    // 191997, the final three of 192000 bytes. The page is 3000 pixels tall, so a scroll bar drawn
    // at the right edge would spoil that corner.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{size.width - 1, size.height - 1}}) {
      const std::size_t at = (static_cast<std::size_t>(y) * size.width + x) * 3;
      EXPECT_EQ(image->pixels[at], 255);
      EXPECT_EQ(image->pixels[at + 1], 0);
      EXPECT_EQ(image->pixels[at + 2], 0);
    }
    EXPECT_EQ(Evaluate("innerWidth"), size.width) << "the page lays out at that width";
  }
}

CdpBrowser::Options WithBrowser(std::string path) {
  CdpBrowser::Options options;
  options.launch.browserPath = std::move(path);
  return options;
}

// A plain TEST without the fixture, so no working browser is launched first. /bin/false exits at
// once with status 1, which the error must pass on.
TEST(CdpStartup, BrowserThatDiesAtOnceGivesAClearMessage) {
  auto started = CdpBrowser::Launch(WithBrowser("/bin/false"));
  EXPECT_FALSE(started.browser);
  EXPECT_NE(started.error.find("the browser failed to start"), std::string::npos) << started.error;
  EXPECT_NE(started.error.find("exited with status 1"), std::string::npos) << started.error;
}

TEST(CdpStartup, MissingBrowserNamesTheWayToGiveOne) {
  auto started = CdpBrowser::Launch(WithBrowser("/nonexistent/chromium"));
  EXPECT_FALSE(started.browser);
  EXPECT_NE(started.error.find("--browser"), std::string::npos) << started.error;
  EXPECT_NE(started.error.find("/nonexistent/chromium"), std::string::npos) << started.error;
}

}  // namespace
}  // namespace browser::cdp::testing
