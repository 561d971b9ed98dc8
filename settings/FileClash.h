// Two options naming one file: the summary written over the archive, an
// export over the rows of another, a report printed over its own archive.
// Every file a command reads or writes is checked against every other before
// anything is opened, so that a clash is refused with nothing touched.
//
// Files are one when their paths resolve to one (relative forms, "..",
// symbolic links, also a link whose target is not there yet) or, where both
// exist, when they are one inode (hard links).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Options.h"

namespace run {

struct NamedFile {
  // The option that names it ("--archive"), also for a file that comes with
  // it (the archive's write-ahead log); empty for a file of the command's own.
  std::string option;
  std::filesystem::path path;
  // How a message names it: "--archive runs.db", "runs.db-wal, the
  // write-ahead log of --archive runs.db", "the run's own Result.txt".
  std::string shown;
  bool written = true;  // false: only read, which clashes with nothing read
  bool folder = false;  // removed with all it holds: a file inside it clashes too
};

// A file the command keeps itself (Result.txt, its journal, its stage folder).
NamedFile OwnFile(const std::filesystem::path& path, std::string shown, bool folder = false);

// The files of `harvester run` with `options`: `own` first, then those its
// options name, with the files that come with each (an archive's -wal, -shm
// and -journal, the temporary a file is written under before it takes its
// name).
std::vector<NamedFile> FilesOfRun(const RunOptions& options, std::vector<NamedFile> own);
// The files of `harvester report`: the archive read, --out and --pdf.
std::vector<NamedFile> FilesOfReport(const RunOptions& options);

struct FileClash {
  NamedFile first, second;
  // One line for the operator, without "harvester: ", naming both.
  std::string message;
  [[nodiscard]] bool Involves(std::string_view option) const {
    return first.option == option || second.option == option;
  }
};

// The first two of `files` that are one file (or one inside the other's
// folder), of which at least one is written; nothing when they are apart.
// Looks at the file system only: never creates, opens or changes a file.
std::optional<FileClash> FindFileClash(const std::vector<NamedFile>& files);

}  // namespace run
