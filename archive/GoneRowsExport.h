// --export-gone: the rows taken down since the last run that searched each
// keyword to its end, with the run, page, address and picture where each was
// last seen. Made from the archive when the run ends; each file is replaced
// whole, so a reader never finds half of it. A keyword that did not reach
// its end proves no absence and adds nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "archive/RunArchive.h"

namespace archive {

// The file's bytes for the gone rows of each keyword, as a .csv (UTF-8 with a
// byte-order mark, a header row) or a .jsonl file.
std::string GoneRowsCsv(const std::vector<std::pair<std::string, GoneOfSearch>>& gone);
std::string GoneRowsJsonl(const std::vector<std::pair<std::string, GoneOfSearch>>& gone);

// False with `error` set, for the operator, when a file could not be written.
bool WriteGoneRows(RunArchive& run, const std::vector<std::filesystem::path>& files,
                   std::string& error);

}  // namespace archive
