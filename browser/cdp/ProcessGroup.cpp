#include "browser/cdp/ProcessGroup.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace browser::cdp {

bool AdoptOrphans() {
  return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

bool EndProcessGroup(pid_t group, std::chrono::milliseconds timeout,
                     const std::function<void(pid_t, int)>& reaped) {
  if (group <= 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Again on every pass: a helper that was being forked when the group was
    // first killed is in it now.
    ::kill(-group, SIGKILL);
    for (;;) {
      int status = 0;
      const pid_t pid = ::waitpid(-group, &status, WNOHANG);
      if (pid > 0) {
        if (reaped) reaped(pid, status);
        continue;
      }
      if (pid < 0 && errno == EINTR) continue;
      break;  // none of ours has ended yet, or none of ours is left
    }
    // A process that has ended but waits to be reaped is still a member: the
    // group is gone only when the system knows nothing of it any more.
    if (::kill(-group, 0) < 0 && errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A killed process ends within moments, but not within the call: the
    // members that are not our children give no wait to block in.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace browser::cdp
