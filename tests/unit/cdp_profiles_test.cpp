// The browser profiles a run leaves in the temporary folder when it dies:
// which the next start removes (the tool's, of an owner that has ended) and
// which it leaves alone; and the profiles and browsers a second signal ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "browser/cdp/LiveBrowsers.h"
#include "browser/cdp/Profiles.h"
#include "fakes/TempDir.h"

namespace browser::cdp {
namespace {

namespace fs = std::filesystem;

// An owner that has ended: a child seen while it ran, then reaped.
ProfileOwner EndedOwner() {
  int ready[2];
  if (::pipe(ready) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    char byte = 1;
    [[maybe_unused]] auto n = ::write(ready[1], &byte, 1);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  [[maybe_unused]] auto n = ::read(ready[0], &byte, 1);
  ::close(ready[0]);
  const auto owner = OwnerOf(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return owner.value_or(ProfileOwner{});
}

ProfileOwner Self() {
  return OwnerOf(::getpid()).value_or(ProfileOwner{});
}

struct Folder {
  const char* name;
  // What is put in the temporary folder under `name`.
  std::function<void(const fs::path&)> make;
  bool removed;
  bool needsRoot = false;
};

void WithRecord(const fs::path& folder, const std::string& record) {
  fs::create_directory(folder);
  std::ofstream(folder / kOwnerRecordName) << record;
  std::ofstream(folder / "Default") << "state of the browser";
}

TEST(StaleProfiles, OnlyTheToolsOwnFoldersOfAnEndedOwnerGo) {
  const ProfileOwner ended = EndedOwner();
  ASSERT_GT(ended.pid, 0);
  ProfileOwner rebooted = Self();
  rebooted.bootId = "00000000-0000-0000-0000-000000000000";
  ProfileOwner reused = Self();  // our id, but not our start: an earlier process
  reused.startTicks -= 1;
  ProfileOwner elsewhere = ended;  // ended here, but counted in another namespace
  elsewhere.pidNamespace = "pid:[1]";
  fakes::ScopedWorkDir tmp;
  const fs::path outside = tmp.path() / "outside";
  WithRecord(outside, OwnerRecordText(ended));

  const Folder folders[] = {
      {"harvester-chromium-ended",
       [&](const fs::path& p) { WithRecord(p, OwnerRecordText(ended)); }, true},
      {"harvester-chromium-rebooted",
       [&](const fs::path& p) { WithRecord(p, OwnerRecordText(rebooted)); }, true},
      {"harvester-chromium-reused",
       [&](const fs::path& p) { WithRecord(p, OwnerRecordText(reused)); }, true},
      {"harvester-chromium-alive",
       [&](const fs::path& p) { WithRecord(p, OwnerRecordText(Self())); }, false},
      {"harvester-chromium-norecord", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"harvester-chromium-garbled", [](const fs::path& p) { WithRecord(p, "pid x\n"); }, false},
      {"harvester-chromium-othernamespace",
       [&](const fs::path& p) { WithRecord(p, OwnerRecordText(elsewhere)); }, false},
      {"chromium-ended", [&](const fs::path& p) { WithRecord(p, OwnerRecordText(ended)); }, false},
      {"harvester-chromium-file", [](const fs::path& p) { std::ofstream(p) << "a file"; }, false},
      {"harvester-chromium-link",
       [&](const fs::path& p) { fs::create_directory_symlink(outside, p); }, false},
      {"harvester-chromium-otheruser",
       [&](const fs::path& p) {
         WithRecord(p, OwnerRecordText(ended));
         ASSERT_EQ(::chown(p.c_str(), 4321, 4321), 0);
       },
       false, true},
  };
  const bool root = ::geteuid() == 0;
  for (const Folder& f : folders) {
    if (f.needsRoot && !root) continue;
    f.make(tmp.path() / f.name);
  }

  int expected = 0;
  for (const Folder& f : folders) expected += f.removed;
  EXPECT_EQ(SweepStaleProfiles(tmp.path()), expected);
  for (const Folder& f : folders) {
    if (f.needsRoot && !root) continue;
    EXPECT_EQ(!fs::exists(fs::symlink_status(tmp.path() / f.name)), f.removed) << f.name;
  }
  EXPECT_TRUE(fs::exists(outside / kOwnerRecordName)) << "a link is never followed";
  if (!root) GTEST_SKIP() << "the folder of another user needs root to be made";
}

TEST(StaleProfiles, ANewProfileCarriesItsOwnersRecord) {
  fakes::ScopedWorkDir tmp;
  const char* old = std::getenv("TMPDIR");
  const std::string restore = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  std::string error;
  const std::string dir = MakeProfileDir(error);
  old ? ::setenv("TMPDIR", restore.c_str(), 1) : ::unsetenv("TMPDIR");
  ASSERT_FALSE(dir.empty()) << error;
  EXPECT_EQ(fs::path(dir).parent_path(), tmp.path());
  const auto owner = ParseOwnerRecord(fakes::ReadFile(fs::path(dir) / kOwnerRecordName));
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, ::getpid());
  EXPECT_EQ(owner->startTicks, Self().startTicks);
  EXPECT_EQ(SweepStaleProfiles(tmp.path()), 0) << "ours, and we run";
}

TEST(LiveBrowsers, EndAllNowEndsTheWholeGroupsAndRemovesTheProfiles) {
  // Orphans of the browser come back to us, as they do to the harvester.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  fakes::ScopedWorkDir tmp;
  const fs::path profile = tmp.path() / "harvester-chromium-live";
  fs::create_directories(profile / "Default");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // A browser in a group of its own with a helper in the same group.
  const pid_t browser = ::fork();
  if (browser == 0) {
    ::setpgid(0, 0);
    const pid_t helper = ::fork();
    if (helper == 0) {
      ::pause();
      _exit(0);
    }
    [[maybe_unused]] auto n = ::write(ready[1], &helper, sizeof helper);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  pid_t helper = 0;
  ASSERT_EQ(::read(ready[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
  ::close(ready[0]);

  LiveBrowsers live;
  ASSERT_TRUE(live.AddBrowser(browser));
  ASSERT_TRUE(live.AddProfile(profile.string()));
  live.EndAllNow(std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(profile));
  // Nothing of the group is left the moment it returns, not even a process
  // waiting to be reaped: the browser and its helper were reaped there.
  const bool groupGone = ::kill(-browser, 0) < 0 && errno == ESRCH;
  EXPECT_TRUE(groupGone) << "something of the browser's group outlived EndAllNow";
  if (!groupGone) {
    ::kill(-browser, SIGKILL);
    while (::waitpid(-browser, nullptr, 0) > 0) {
    }
  }
  EXPECT_EQ(::waitpid(helper, nullptr, WNOHANG), -1) << "the helper was not reaped";
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);

  EXPECT_FALSE(live.AddProfile("/tmp/later")) << "nothing is taken in after the end";
  EXPECT_FALSE(live.AddBrowser(1));
}

}  // namespace
}  // namespace browser::cdp
