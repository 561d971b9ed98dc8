// Opening an export file: new (replacing one that was there), or the file a
// run before wrote, cut back to the length its journal says is whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace exports {

// The file emptied and opened for appending; nothing with `error` set.
std::optional<std::ofstream> CreateExportFile(const std::filesystem::path& file,
                                              std::string& error);

// The file cut back to `length` and opened for appending. Nothing, with
// `error` empty, when it cannot be continued as it stands (missing, shorter
// than `length`, or `length` below `least`): the caller starts it anew.
// Nothing with `error` set when cutting or opening failed.
std::optional<std::ofstream> ContinueExportFile(const std::filesystem::path& file,
                                                std::int64_t length, std::int64_t least,
                                                std::string& error);

}  // namespace exports
