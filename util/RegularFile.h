// Reading a whole file that an operator names (a keywords file, the config
// file, a journal), without trusting the name: what is opened is checked, a
// folder, a FIFO or a device is refused before a byte is read (a FIFO
// without a writer would hang the start, /dev/zero would fill the memory),
// and so is a file larger than the caller expects.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace util {

struct RegularFileRead {
  enum class Problem {
    kNone,
    kCannotOpen,      // errorNumber says why
    kFolder,          //
    kNotRegularFile,  // a FIFO, a socket, a device
    kTooLarge,        // above the limit
    kCannotRead,      // errorNumber says why
  };
  Problem problem = Problem::kNone;
  int errorNumber = 0;
  std::string content;  // when kNone
};

RegularFileRead ReadRegularFile(const std::filesystem::path& file, std::size_t limit);

// What went wrong, to follow the file's name in a message ("is a folder",
// "cannot be read: Permission denied"); empty for kNone.
std::string Described(const RegularFileRead& read, std::size_t limit);

}  // namespace util
