// The browsers this process has started and their profile folders, for an
// exit that cannot wait for their owners to end them: a second signal ends
// the process at once, possibly while the thread that owns the browser is
// inside a call to it. The launcher fills and empties it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace browser::cdp {

class LiveBrowsers {
 public:
  // The process's own, which the launcher uses.
  static LiveBrowsers& Process();

  LiveBrowsers() = default;
  LiveBrowsers(const LiveBrowsers&) = delete;
  LiveBrowsers& operator=(const LiveBrowsers&) = delete;

  // False once EndAllNow has run: the caller then removes the folder, or
  // kills the browser, itself, since nobody else will.
  [[nodiscard]] bool AddProfile(const std::string& dir);
  [[nodiscard]] bool AddBrowser(pid_t pid);
  // Removes the folder and forgets it; never at the same time as EndAllNow,
  // since two removals of one tree each stop at what the other took away.
  void RemoveProfile(const std::string& dir);
  // Forgets a browser that has been reaped.
  void RemoveBrowser(pid_t pid);

  // Kills every browser's process group (the browser and its helpers), waits
  // up to `wait` until nothing of them is left, reaping them, the browsers
  // included, then removes every profile folder. From any thread, for a
  // process about to end; afterwards nothing more is taken in.
  void EndAllNow(std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<pid_t> browsers_;
  std::vector<std::string> profiles_;
};

}  // namespace browser::cdp
