#include "harvest/SnapshotRoot.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

std::optional<std::string> SnapshotRootProblem(const std::filesystem::path& root) {
  const std::string named = "the snapshot folder " + root.string();
  std::error_code ec;
  const auto status = std::filesystem::status(root, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    return named + " does not exist; create it or give another with --snapshot-dir DIR";
  }
  if (ec) return named + " cannot be read: " + ec.message() + "; check its permissions";
  if (status.type() != std::filesystem::file_type::directory) {
    return named + " is not a folder; give a folder with --snapshot-dir DIR";
  }
  // Permission bits do not tell (root ignores them, a read-only mount does
  // not show in them): making what the run will make does.
  std::string probe = (root / ".harvester-probe-XXXXXX").string();
  if (::mkdtemp(probe.data()) == nullptr) {
    return named + " cannot be written (" + std::strerror(errno) +
           "); check its permissions or give another with --snapshot-dir DIR";
  }
  ::rmdir(probe.c_str());
  return std::nullopt;
}
