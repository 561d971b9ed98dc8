// The check of the snapshot root that an unattended run makes before it
// starts a browser.
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/TempDir.h"
#include "harvest/SnapshotRoot.h"

namespace {

namespace fs = std::filesystem;

TEST(SnapshotRoot, RefusesWhatCannotTakeAKeywordFolder) {
  fakes::ScopedWorkDir dir;
  std::ofstream(dir.path() / "file") << "x";
  const struct {
    fs::path root;
    const char* problem;  // empty: usable
  } cases[] = {
      {dir.path(), ""},
      {dir.path() / "missing", "does not exist"},
      {dir.path() / "missing" / "deeper", "does not exist"},
      {dir.path() / "file", "is not a folder"},
  };
  for (const auto& c : cases) {
    const auto problem = SnapshotRootProblem(c.root);
    if (*c.problem == '\0') {
      EXPECT_FALSE(problem) << c.root << ": " << *problem;
    } else {
      ASSERT_TRUE(problem) << c.root;
      EXPECT_NE(problem->find("the snapshot folder " + c.root.string() + " " + c.problem),
                std::string::npos)
          << *problem;
    }
  }
  // The probe it made is gone again, and nothing was created on the way.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
