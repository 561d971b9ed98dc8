// A tmpfs mounted for a test's lifetime: a small disk to fill, or one to
// make read-only.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace harvester_e2e {

// A tmpfs mounted for the test's lifetime; needs the right to mount (root in
// CI), else `error` says why and the test is skipped.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::filesystem::path& where, const std::string& options) : where_(where) {
    std::filesystem::create_directories(where);
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
  }
  ~ScopedTmpfs() {
    if (error.empty()) ::umount2(where_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  // Takes every free block with one file: the next write meets ENOSPC.
  void Fill() const {
    std::ofstream filler(where_ / "filler", std::ios::binary);
    const std::string block(4096, '\0');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }

  std::string error;

 private:
  std::filesystem::path where_;
};

}  // namespace harvester_e2e
