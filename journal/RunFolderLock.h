// One run per folder. A run's "Result.txt", its journal and its staged
// keywords are its own from its start to its end: two runs in one folder
// would interleave their rows, go on with one journal twice, or remove each
// other's staged rows. Whatever writes "Result.txt" in a folder (`harvester
// run`, the window) holds this lock for as long as it may.
//
// The lock is the folder's own (flock(2) on the folder), so it needs no file
// of its own, holds on a read-only folder too, and goes with the process
// however it ends, SIGKILL included.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "util/Fd.h"

namespace run {

class RunFolderLock {
 public:
  struct Taken {
    std::unique_ptr<RunFolderLock> lock;
    // For the operator when it is held elsewhere: names the folder and the
    // process that holds it.
    std::string error;
    // The file system takes no such lock (some network file systems): the
    // run goes on unguarded, and the operator is told.
    std::string warning;
  };
  // Takes the lock of `folder` at once, never waiting for it.
  static Taken Take(const std::filesystem::path& folder);

  struct Key {
    explicit Key() = default;
  };
  RunFolderLock(Key, util::Fd fd) : fd_(std::move(fd)) {}

 private:
  util::Fd fd_;
};

}  // namespace run
