// The password is held in memory only by a process that the system will not
// dump: checked in a child, since the flag and the limit are the process's.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "util/CoreDumps.h"

namespace {

TEST(CoreDumps, ProcessIsNotDumpableAndItsCoreLimitIsZero) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports through its exit status: one bit per failed check.
    rlimit allowed{RLIM_INFINITY, RLIM_INFINITY};
    ::getrlimit(RLIMIT_CORE, &allowed);
    allowed.rlim_cur = allowed.rlim_max;  // a start as dumpable as the limit allows
    ::setrlimit(RLIMIT_CORE, &allowed);
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    std::string error;
    int failed = util::KeepSecretsOutOfCoreDumps(error) ? 0 : 1;
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) failed |= 2;
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) {
      failed |= 4;
    }
    _exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the call said it failed";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "still dumpable";
  EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "core size limit above 0";
}

}  // namespace
