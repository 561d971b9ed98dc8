// Reading a whole file that an operator names (a keywords file, the config
// file, a journal), without trusting the name: what is opened is checked, a
// folder, a FIFO or a device is refused before a byte is read (a FIFO
// without a writer would hang the start, /dev/zero would fill the memory),
// and so is a file larger than the caller expects.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "util/Fd.h"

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

// The first step of that: `file` opened for reading, never waiting on a FIFO,
// and what was opened (`info`), so that checks of its owner or its mode
// concern the very file read. `problem` is kCannotOpen, kFolder or
// kNotRegularFile when it is no regular file that can be opened.
struct OpenedFile {
  Fd fd;
  struct stat info {};
  RegularFileRead::Problem problem = RegularFileRead::Problem::kNone;
  int errorNumber = 0;
};
OpenedFile OpenRegularFile(const std::filesystem::path& file);

// What went wrong, to follow the file's name in a message ("is a folder",
// "cannot be read: Permission denied"); empty for kNone.
std::string Described(const RegularFileRead& read, std::size_t limit);

}  // namespace util
