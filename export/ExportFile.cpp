/*
 * Opens export files for writing, either emptied or cut back to a known length, and returns
 * nothing on failure.
 */
#include "export/ExportFile.h"

#include <cerrno>
#include <cstring>

namespace exports {

std::optional<std::ofstream> CreateExportFile(const std::filesystem::path& file,
                                              std::string& error) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "the export file " + file.string() + " cannot be written: " + std::strerror(errno);
    return std::nullopt;
  }
  return out;
}

std::optional<std::ofstream> ContinueExportFile(const std::filesystem::path& file,
                                                std::int64_t length, std::int64_t least,
                                                std::string& error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // With `least` 3, a `length` of 2 is turned down here, before the file is touched and with
  // `error` left as it was.
  if (ec || length < least || static_cast<std::int64_t>(size) < length) return std::nullopt;
  // Cutting comes before opening, so that appended rows follow directly on the last whole one.
  std::filesystem::resize_file(file, static_cast<std::uintmax_t>(length), ec);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (ec || !out) {
    error = "the export file " + file.string() +
            " cannot be continued: " + (ec ? ec.message() : std::string(std::strerror(errno)));
    return std::nullopt;
  }
  return out;
}

}  // namespace exports
