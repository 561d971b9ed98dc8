// The demo site's --password-file: the same reader as the tool's, so a file
// that could be swapped, read by others or never ends (a FIFO) is refused in
// the site's words, and the site does not start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/Subprocess.h"
#include "fakes/TempDir.h"

namespace fs = std::filesystem;

namespace {

// What stands at the password path before the site starts; kMissing leaves the path empty.
enum class Kind { kFile, kFifo, kDirectory, kMissing, kLinkToOthers };

// mode sets the permissions of a plain file, a link's target or a FIFO; the directory and missing
// cases ignore it.
struct SiteFileCase {
  const char* why;
  Kind kind;
  unsigned mode;
  const char* content;
  const char* said;
};

void PrintTo(const SiteFileCase& c, std::ostream* os) {
  *os << c.why;
}

class DemoSitePasswordFile : public ::testing::TestWithParam<SiteFileCase> {
 protected:
  fakes::ScopedWorkDir work;
};

TEST_P(DemoSitePasswordFile, IsRefusedUnlessOnlyItsOwnerCanReadIt) {
  const SiteFileCase& c = GetParam();
  const fs::path file = work.path() / "pw";
  // The temporary stream is closed at the end of its statement, so the content is on disk before
  // the mode is set. Setting the mode explicitly also keeps the umask out of it.
  const auto write = [&c](const fs::path& to) {
    std::ofstream(to) << c.content;
    fs::permissions(to, static_cast<fs::perms>(c.mode));
  };
  switch (c.kind) {
    case Kind::kFile:
      write(file);
      break;
    case Kind::kFifo:
      // No process opens the other end, so a plain blocking open for reading would wait for ever;
      // the 30 second limit below turns that into a failure.
      ASSERT_EQ(::mkfifo(file.c_str(), c.mode), 0);
      break;
    case Kind::kDirectory:
      fs::create_directory(file);
      break;
    case Kind::kMissing:
      break;
    case Kind::kLinkToOthers:
      // GTEST_SKIP returns from the test body, so the site is not started in this case.
      if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
      write(work.path() / "theirs");
      ASSERT_EQ(::chown((work.path() / "theirs").c_str(), 65534, 65534), 0);
      fs::create_symlink(work.path() / "theirs", file);
      break;
  }
  const fakes::ProcessResult r = fakes::RunProcess(
      {(fakes::BinaryDir() / "harvester-demo-site").string(), "--password-file", file.string()},
      work.path(), {{"DEMO_SITE_PASSWORD", ""}}, std::chrono::seconds(30));
  // Checked first and fatally, since the exit code and output of a timed-out run say nothing about
  // the refusal.
  ASSERT_FALSE(r.timedOut) << "the site hung on its password file";
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
  // The refusal must not quote the file's content, on either stream.
  EXPECT_EQ((r.out + r.err).find("secret-42"), std::string::npos);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Site, DemoSitePasswordFile, ::testing::Values(
    SiteFileCase{"readable_by_the_group", Kind::kFile, 0640, "secret-42\n", "chmod 600"},
    SiteFileCase{"empty", Kind::kFile, 0600, "", "is empty"},
    SiteFileCase{"fifo_without_a_writer", Kind::kFifo, 0600, "", "not a regular file"},
    SiteFileCase{"directory", Kind::kDirectory, 0700, "", "not a regular file"},
    SiteFileCase{"missing", Kind::kMissing, 0600, "", "cannot read the password file"},
    SiteFileCase{"link_to_another_users_file", Kind::kLinkToOthers, 0600, "secret-42\n",
                 "another user"}),
    [](const ::testing::TestParamInfo<SiteFileCase>& info) { return std::string(info.param.why); });
// clang-format on

}  // namespace
