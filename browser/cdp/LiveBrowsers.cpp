#include "browser/cdp/LiveBrowsers.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "browser/cdp/ProcessGroup.h"

namespace browser::cdp {

LiveBrowsers& LiveBrowsers::Process() {
  static LiveBrowsers live;
  return live;
}

bool LiveBrowsers::AddProfile(const std::string& dir) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  profiles_.push_back(dir);
  return true;
}

bool LiveBrowsers::AddBrowser(pid_t pid) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  browsers_.push_back(pid);
  return true;
}

namespace {

// A helper of the browser outside its group may still be writing into the
// folder as it goes: what appears meanwhile is taken on the next pass.
void RemoveTree(const std::string& dir) {
  for (int pass = 0; pass < 3; ++pass) {
    std::error_code ec;  // nothing better to do with a file held open
    std::filesystem::remove_all(dir, ec);
    if (!std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) return;
  }
}

}  // namespace

void LiveBrowsers::RemoveProfile(const std::string& dir) {
  std::lock_guard lock(mutex_);
  RemoveTree(dir);
  std::erase(profiles_, dir);
}

void LiveBrowsers::RemoveBrowser(pid_t pid) {
  std::lock_guard lock(mutex_);
  std::erase(browsers_, pid);
}

void LiveBrowsers::EndAllNow(std::chrono::milliseconds wait) {
  // Held to the end: a folder its owner is removing at this moment is
  // either gone before this looks, or left to this alone.
  std::lock_guard lock(mutex_);
  closed_ = true;
  std::vector<pid_t> browsers;
  std::vector<std::string> profiles;
  browsers.swap(browsers_);
  profiles.swap(profiles_);
  // A browser leaves this list right after it was reaped, so an id still
  // here is a live child's, or for an instant one just reaped, which the
  // system would only hand out again after going round all process ids.
  for (pid_t pid : browsers) {
    ::kill(-pid, SIGKILL);  // the whole group: the browser and its helpers
    ::kill(pid, SIGKILL);   // and the browser, should it have left its group
  }
  // Every group is reaped here, the browser with it, even while its owner
  // may be reaping it: whichever gets it, nothing of it is left when the
  // process ends right after. Its owner never learns how it ended, which no
  // one would hear now.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (pid_t pid : browsers) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    EndProcessGroup(pid, std::max(left, std::chrono::milliseconds(0)));
  }
  // Only now: a browser still running would write into its profile again.
  for (const std::string& dir : profiles) RemoveTree(dir);
}

}  // namespace browser::cdp
