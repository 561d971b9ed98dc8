// Whether the folder that receives the snapshot folders can take them. An
// unattended run checks it before it starts a browser: otherwise every
// keyword would harvest its first table and then fail at its picture.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// A text for the operator when `root` does not exist, is not a folder, or a
// folder cannot be made in it; nothing when it can take snapshots. Leaves
// nothing behind.
std::optional<std::string> SnapshotRootProblem(const std::filesystem::path& root);
