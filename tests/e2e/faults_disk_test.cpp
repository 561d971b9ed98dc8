// `harvester run` when the disk misbehaves: "Log_File.txt" or the whole
// current directory unwritable, a snapshot root that is missing, no folder
// or read-only, and a real full disk (a small tmpfs) under "Result.txt" or under
// the snapshots. The run says which file could not be written and how many
// rows were lost; every line that is in "Result.txt" is whole.
#include <sys/mount.h>

#include "HarvesterRunFixture.h"
#include "ScopedTmpfs.h"

namespace {

using namespace harvester_e2e;
namespace fs = std::filesystem;

class DiskFaultsTest : public HarvesterRunTest {
 protected:
  void SwitchLogOn() {
    const fs::path registry = work.path() / "registry.reg";
    std::ofstream(registry) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Log]\n\"Log\"=\"true\"\n";
    extraEnv["HARVESTER_REGISTRY"] = registry.string();
  }
};

// The log is a diagnostic: its loss is told, with the count of lost records,
// but the rows and the exit code are untouched.
TEST_F(DiskFaultsTest, LogFileUnwritableIsToldAndLosesNoRow) {
  SwitchLogOn();
  fs::create_directories(work.path() / "Log_File.txt");
  const auto r = Run(Argv(site->rootUrl(), kKeyword, {"--max-pages", "1"}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 1) << r.err;
  EXPECT_NE(r.err.find("harvester: Log_File.txt could not be written in the current directory: "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" log records lost, 0 rows lost"), std::string::npos) << r.err;
  EXPECT_EQ(IntactRows(kKeyword), 10);
  ExpectNothingLeftBehind(r);
}

// A read-only current directory: neither file can be written, nor the
// journal beside them; each says so.
TEST_F(DiskFaultsTest, ReadOnlyCurrentDirectoryLosesEveryRowAndSaysSo) {
  runDir = work.path() / "readonly";
  ScopedTmpfs readOnly(runDir, "size=64k");
  if (!readOnly.error.empty()) GTEST_SKIP() << readOnly.error;
  ASSERT_EQ(::mount(nullptr, runDir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  SwitchLogOn();
  const auto r = Run(Argv(site->rootUrl(), kKeyword, {"--max-pages", "1"}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 3) << r.err;
  EXPECT_NE(r.err.find("harvester: warning: the journal Result.txt.journal cannot be written: "
                       "Read-only file system; the run goes on, but --resume cannot continue it"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("harvester: 10 rows could not be written to Result.txt"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("harvester: Log_File.txt could not be written"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(runDir / "Result.txt"));
  ExpectNothingLeftBehind(r);
}

enum class RootFault { kMissing, kIsAFile, kReadOnly };

struct SnapshotRootCase {
  const char* name;
  RootFault fault;
  const char* problem;  // what the one message says of the folder
  friend void PrintTo(const SnapshotRootCase& c, std::ostream* os) { *os << c.name; }
};

class SnapshotRootTest : public DiskFaultsTest,
                         public ::testing::WithParamInterface<SnapshotRootCase> {};

// A snapshot root that cannot take pictures is a setting to fix: the run
// says so before it starts a browser, instead of failing every keyword at its
// first picture after harvesting its rows.
TEST_P(SnapshotRootTest, IsRefusedBeforeTheBrowserStarts) {
  fs::path root = work.path() / "missing" / "deeper";
  std::unique_ptr<ScopedTmpfs> readOnly;
  switch (GetParam().fault) {
    case RootFault::kMissing:
      break;
    case RootFault::kIsAFile:
      root = work.path() / "not-a-folder";
      std::ofstream(root) << "a file\n";
      break;
    case RootFault::kReadOnly:
      root = work.path() / "readonly";
      readOnly = std::make_unique<ScopedTmpfs>(root, "size=64k");
      if (!readOnly->error.empty()) GTEST_SKIP() << readOnly->error;
      ASSERT_EQ(::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
          << std::strerror(errno);
      break;
  }
  const auto r = Run(Argv(site->rootUrl(), kKeyword, {"--snapshot-dir", root.string()}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 1) << r.err;
  EXPECT_NE(
      r.err.find("harvester: the snapshot folder " + root.string() + " " + GetParam().problem),
      std::string::npos)
      << r.err;
  EXPECT_EQ(site->resultPagesRequested(), 0);
  EXPECT_TRUE(site->AccessLog().empty()) << "the browser reached the site";
  EXPECT_FALSE(fs::exists(runDir / "Result.txt"));
  EXPECT_FALSE(fs::exists(work.path() / "missing"));
  ExpectNothingLeftBehind(r);
}

INSTANTIATE_TEST_SUITE_P(
    Disk, SnapshotRootTest,
    ::testing::Values(SnapshotRootCase{"Missing", RootFault::kMissing, "does not exist"},
                      SnapshotRootCase{"IsAFile", RootFault::kIsAFile, "is not a folder"},
                      SnapshotRootCase{"ReadOnly", RootFault::kReadOnly,
                                       "cannot be written (Read-only file system)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Result.txt on a full disk: the rows of an earlier run stay, the new rows
// that still fitted are whole, each lost row is counted and told.
TEST_F(DiskFaultsTest, FullDiskUnderResultFileCountsTheLostRows) {
  runDir = work.path() / "full";
  ScopedTmpfs disk(runDir, "size=16k");
  if (!disk.error.empty()) GTEST_SKIP() << disk.error;
  const auto expected = ExpectedLines(kKeyword);
  // An earlier run's rows, about 3.6 KB: a few hundred bytes of their last
  // block stay free for this run, every other block goes to the filler.
  std::string earlier;
  for (std::size_t i = 0; earlier.size() < 3600; i = (i + 1) % expected.size()) {
    earlier += expected[i];
  }
  std::ofstream(runDir / "Result.txt", std::ios::binary) << earlier;
  disk.Fill();

  const auto r = Run(Argv(site->rootUrl(), kKeyword, {"--max-pages", "2"}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 6) << r.err;
  // The journal beside Result.txt could not be made either, and says so.
  EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 2) << r.err;
  EXPECT_NE(r.err.find("harvester: warning: the journal Result.txt.journal cannot be written"),
            std::string::npos)
      << r.err;

  const std::string content = fakes::ReadFile(runDir / "Result.txt");
  ASSERT_EQ(content.compare(0, earlier.size(), earlier), 0) << "the earlier rows changed";
  const std::vector<std::string> lines = WholeLines();
  // What this run added: whole expected lines, in catalogue order (a short
  // row may still fit after a long one was lost).
  std::size_t next = 0;
  int added = 0;
  for (std::size_t pos = earlier.size(); pos < content.size(); added++) {
    while (next < 30 && content.compare(pos, expected[next].size(), expected[next]) != 0) next++;
    ASSERT_LT(next, 30u) << "not a whole row of the first 30: " << content.substr(pos, 100);
    pos += expected[next++].size();
  }
  const int lost = 30 - added;
  EXPECT_GT(added, 0) << "nothing fitted: the case does not test a disk filling up";
  EXPECT_GT(lost, 0) << "everything fitted: the disk was not full";
  EXPECT_NE(r.err.find("harvester: " + std::to_string(lost) +
                       " rows could not be written to "
                       "Result.txt"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(", " + std::to_string(lost) + " rows not written,"), std::string::npos)
      << r.err;
  EXPECT_FALSE(lines.empty());
  ExpectNothingLeftBehind(r);
}

// Workers whose keywords cannot go into Result.txt (it lies on a full disk):
// the run ends with exit 6 and its summary, Result.txt as it was, every
// keyword's rows whole in its stage for a resumed run.
TEST_F(DiskFaultsTest, FullDiskUnderResultFileWithWorkersKeepsTheStages) {
  const fs::path full = work.path() / "full";
  ScopedTmpfs disk(full, "size=16k");
  if (!disk.error.empty()) GTEST_SKIP() << disk.error;
  // An earlier run's rows in whole blocks: not a byte more fits.
  const std::string earlier = std::string(4094, 'x') + "\r\n";
  std::ofstream(full / "Result.txt", std::ios::binary) << earlier;
  disk.Fill();
  fs::create_symlink(full / "Result.txt", runDir / "Result.txt");
  const std::string haeundae = "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80";  // 해운대
  const auto r = Run(Argv(site->rootUrl(), haeundae,
                          {"--keyword", kKeyword, "--jobs", "2", "--summary", "s.json"}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_NE(r.err.find("cannot append a keyword's staged rows to Result.txt: No space left on "
                       "device"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(fakes::ReadFile(full / "Result.txt"), earlier) << "a part of a keyword stayed";
  EXPECT_NE(fakes::ReadFile(runDir / "s.json").find("\"exit_code\": 6"), std::string::npos);
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt.stage" / "0" / "Result.txt"),
            ExpectedResult(haeundae));
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt.stage" / "1" / "Result.txt"),
            ExpectedResult(kKeyword));
  ExpectNothingLeftBehind(r);
}

// The snapshots on a full disk: the picture is not written (nor a part of
// it), the error names it, the rows are all there.
TEST_F(DiskFaultsTest, FullDiskUnderSnapshotsNamesThePicture) {
  const fs::path shots = work.path() / "fullshots";
  ScopedTmpfs disk(shots, "size=16k");
  if (!disk.error.empty()) GTEST_SKIP() << disk.error;
  disk.Fill();
  const auto r = Run(Argv(site->rootUrl(), kKeyword, {"--snapshot-dir", shots.string()}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 1) << r.err;
  EXPECT_NE(r.err.find("harvester: error: Cannot create file " + (shots / kKeyword).string() + "/"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(IntactRows(kKeyword), 10);
  for (const auto& e : fs::recursive_directory_iterator(shots)) {
    EXPECT_FALSE(e.is_regular_file() && e.path().filename() != "filler") << e.path();
  }
  ExpectNothingLeftBehind(r);
}

}  // namespace
