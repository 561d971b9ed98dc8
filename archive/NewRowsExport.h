// --export-new: the rows of a run that the archive had not seen before, in
// the files and formats --export writes, made from the archive when the run
// ends. Made from the archive, they hold a resumed run's new rows from before
// the kill too, each once; each file is written under a temporary name and
// then renamed over the old one, so a reader never finds half of it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "archive/RunArchive.h"

namespace archive {

// False with `error` set, for the operator, when a file could not be written.
bool WriteNewRows(RunArchive& run, const std::vector<std::filesystem::path>& files,
                  std::string& error);

}  // namespace archive
