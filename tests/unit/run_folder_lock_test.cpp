// One run per folder: the lock is held until its holder lets go, names its
// holder to whoever else asks, and is the folder's own, whatever path leads
// there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "fakes/TempDir.h"
#include "journal/RunFolderLock.h"

namespace {

namespace fs = std::filesystem;

TEST(RunFolderLock, IsHeldUntilItsHolderLetsGoAndNamesItsHolder) {
  fakes::ScopedWorkDir work;
  fs::create_directory("sub");
  fs::create_directory_symlink(work.path() / "sub", "link");
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);

  run::RunFolderLock::Taken first = run::RunFolderLock::Take("sub");
  ASSERT_TRUE(first.lock) << first.error;
  EXPECT_EQ(first.warning, "");
  for (const char* path : {"sub", "link", "./sub/."}) {
    SCOPED_TRACE(path);
    const run::RunFolderLock::Taken second = run::RunFolderLock::Take(path);
    EXPECT_FALSE(second.lock);
    EXPECT_NE(second.error.find(" is in use by another run (process " + std::to_string(::getpid()) +
                                ", " + comm + ")"),
              std::string::npos)
        << second.error;
  }
  // Another folder is another run's to take.
  EXPECT_TRUE(run::RunFolderLock::Take(".").lock);

  first.lock.reset();
  EXPECT_TRUE(run::RunFolderLock::Take("link").lock);
  const run::RunFolderLock::Taken missing = run::RunFolderLock::Take("missing");
  EXPECT_FALSE(missing.lock);
  EXPECT_NE(missing.error.find("cannot be opened"), std::string::npos) << missing.error;
}

}  // namespace
