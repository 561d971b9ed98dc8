// Reading a password from a file that only its owner can read. The caller
// words the refusal: the tool and the demo site each speak to their own users.
#pragma once

#include <filesystem>
#include <string>

namespace util {

struct PasswordFileRead {
  enum class Problem {
    kNone,
    kCannotOpen,        // errorNumber says why
    kNotRegularFile,    // a directory, a FIFO, a device
    kOtherOwner,        // not owned by the effective user
    kReadableByOthers,  // group or others have any access; mode says which
    kCannotRead,        // errorNumber says why
    kEmpty,             // nothing on the first line
  };
  Problem problem = Problem::kNone;
  int errorNumber = 0;
  unsigned mode = 0;     // the permission bits, for kReadableByOthers
  std::string password;  // the first line without its line end, when kNone
};

// The first line of `file`, after checking the file that was opened (not its
// name), so that nothing can be swapped in between the check and the read.
// Never waits on a FIFO for a writer.
PasswordFileRead ReadPasswordFile(const std::filesystem::path& file);

}  // namespace util
