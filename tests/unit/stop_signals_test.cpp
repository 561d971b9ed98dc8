// What SIGINT, SIGTERM, SIGHUP and SIGPIPE do to the program. Each case runs
// in a child of its own: the signals and their dispositions are the
// process's, and a second signal ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "browser/cdp/LiveBrowsers.h"
#include "browser/cdp/ProcessGroup.h"
#include "browser/webdriver/OpenSessions.h"
#include "fakes/TempDir.h"
#include "scripted_http_server.h"
#include "signals/StopSignals.h"

namespace {

namespace fs = std::filesystem;

struct ChildEnd {
  int status = 0;
  std::string err;  // what it wrote on stderr
};

// Runs `body` in a child whose stderr goes to a file, and waits for it; the
// child's exit status is what `body` returns, unless something ends it first.
ChildEnd InChild(const std::function<int()>& body) {
  fakes::ScopedWorkDir scratch;
  const fs::path errFile = scratch.path() / "stderr";
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::_exit(body());
  }
  ChildEnd end;
  ::waitpid(child, &end.status, 0);
  end.err = fakes::ReadFile(errFile);
  return end;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 10000) == 1;
}

class FirstSignal : public ::testing::TestWithParam<int> {};

TEST_P(FirstSignal, IsRecordedAndWakesTheLoopWithoutEndingTheProcess) {
  const int signal = GetParam();
  const ChildEnd end = InChild([signal] {
    run::StopSignals stop;
    ::kill(::getpid(), signal);
    if (!Readable(stop.wakeFd())) return 1;
    if (stop.signal() != signal) return 2;
    return stop.exitCode() == 128 + signal ? 0 : 3;
  });
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
  EXPECT_NE(end.err.find("harvester: " + run::StopSignals::Name(signal) +
                         ": stopping in order after the row in hand; a second signal stops at "
                         "once\n"),
            std::string::npos)
      << end.err;
}

INSTANTIATE_TEST_SUITE_P(StopSignals, FirstSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           return run::StopSignals::Name(info.param).substr(3);
                         });

// As under nohup: the terminal that closes does not stop the run.
TEST(StopSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  const ChildEnd end = InChild([] {
    ::signal(SIGHUP, SIG_IGN);
    run::StopSignals stop;
    ::kill(::getpid(), SIGHUP);
    ::kill(::getpid(), SIGTERM);
    if (!Readable(stop.wakeFd())) return 1;
    return stop.signal() == SIGTERM ? 0 : 2;
  });
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
  EXPECT_EQ(WEXITSTATUS(end.status), 0) << "SIGHUP was taken for a stop";
}

TEST(StopSignals, SecondSignalEndsAtOnceWithTheBrowsersAndTheirProfiles) {
  // Whatever of the browser the child leaves behind comes to us, to be seen.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  fakes::ScopedWorkDir tmp;
  const fs::path profile = tmp.path() / "harvester-chromium-second";
  fs::create_directories(profile / "Default");
  int pidPipe[2];
  ASSERT_EQ(::pipe(pidPipe), 0);
  const ChildEnd end = InChild([&] {
    ::alarm(60);  // a second signal that ends nothing fails the test, not hangs it
    run::StopSignals stop;
    // As the launch of a browser makes the harvester: its browsers' orphaned
    // helpers come to it, to be reaped with their group.
    if (!browser::cdp::AdoptOrphans()) return 3;
    int ready[2];
    if (::pipe(ready) != 0) return 3;
    const pid_t browser = ::fork();
    if (browser == 0) {
      ::setpgid(0, 0);
      if (::fork() == 0) {  // a helper, in the browser's group
        ::pause();
        ::_exit(0);
      }
      [[maybe_unused]] auto n = ::write(ready[1], "+", 1);
      ::pause();
      ::_exit(0);
    }
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) return 3;
    [[maybe_unused]] auto n = ::write(pidPipe[1], &browser, sizeof browser);
    if (!browser::cdp::LiveBrowsers::Process().AddBrowser(browser) ||
        !browser::cdp::LiveBrowsers::Process().AddProfile(profile.string())) {
      return 1;
    }
    ::kill(::getpid(), SIGTERM);
    if (!Readable(stop.wakeFd())) return 2;
    // The main thread is busy elsewhere, as in a call to a browser that does
    // not answer: the second signal does not wait for it.
    ::kill(::getpid(), SIGTERM);
    for (;;) ::pause();
  });
  ::close(pidPipe[1]);
  pid_t browser = 0;
  ASSERT_EQ(::read(pidPipe[0], &browser, sizeof browser), static_cast<ssize_t>(sizeof browser));
  ::close(pidPipe[0]);

  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by a signal: " << end.err;
  EXPECT_EQ(WEXITSTATUS(end.status), 128 + SIGTERM) << end.err;
  EXPECT_NE(end.err.find("harvester: SIGTERM again: stopped at once; the browser was killed and "
                         "its profile removed\n"),
            std::string::npos)
      << end.err;
  EXPECT_FALSE(fs::exists(profile));
  // Killed and reaped before the end: nothing of its group came to us.
  const bool groupGone = ::kill(-browser, 0) < 0 && errno == ESRCH;
  EXPECT_TRUE(groupGone) << "the browser outlived the second signal";
  if (!groupGone) {
    ::kill(-browser, SIGKILL);
    while (::waitpid(-browser, nullptr, 0) > 0) {
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A browser lent by a WebDriver server is no child of ours: it goes only when
// its server is told, or at the server's own time-out, or (a ChromeDriver)
// never.
TEST(StopSignals, SecondSignalAlsoDeletesTheOpenWebDriverSessions) {
  test_http::ScriptedHttpServer server({{test_http::http::status::ok, R"({"value":null})"}});
  const ChildEnd end = InChild([&] {
    ::alarm(60);
    run::StopSignals stop;
    if (!browser::webdriver::OpenSessions::Process().Add(server.endpoint(), "/session/lent")) {
      return 1;
    }
    ::kill(::getpid(), SIGTERM);
    if (!Readable(stop.wakeFd())) return 2;
    ::kill(::getpid(), SIGTERM);
    for (;;) ::pause();
  });
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by a signal: " << end.err;
  EXPECT_EQ(WEXITSTATUS(end.status), 128 + SIGTERM) << end.err;
  const auto asked = server.asked();
  ASSERT_EQ(asked.size(), 1u) << "the session was not deleted";
  EXPECT_EQ(asked[0].method, "DELETE");
  EXPECT_EQ(asked[0].target, "/session/lent");
}

TEST(StopSignals, AClosedOutputEndsNothing) {
  const ChildEnd end = InChild([] {
    run::StopSignals stop;
    int p[2];
    if (::pipe(p) != 0) return 1;
    ::close(p[0]);
    const bool failed = ::write(p[1], "x", 1) < 0 && errno == EPIPE;
    return failed ? 0 : 2;
  });
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
}

}  // namespace
