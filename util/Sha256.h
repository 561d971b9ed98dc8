// SHA-256, for the pictures' fingerprints (a row shown against its picture
// later can be checked against the file) and the archive's row identities.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace util {

// The 32 bytes of the digest of `bytes`.
std::string Sha256(std::string_view bytes);
// The same as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);
// The hex digest of a file's bytes, read in pieces; empty when it cannot be
// read.
std::string Sha256HexOfFile(const std::filesystem::path& file);

}  // namespace util
