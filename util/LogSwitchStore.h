// The machine-wide store that holds the switch of the file log, in place of
// the Windows registry. It is a text file in the syntax of a Windows .reg
// export, of which only the key HKEY_LOCAL_MACHINE\SOFTWARE\Log is read:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Log]
//   "Log"="true"                                 REG_SZ
//   "Other"=dword:00000001                       REG_DWORD
//   "X"=hex(2):74,00,72,00,75,00,65,00,00,00     REG_EXPAND_SZ (UTF-16LE bytes)
//   "B"=hex:                                     REG_BINARY, empty
//
// - The file is found at /etc/harvester/registry.reg, or where the environment
//   variable HARVESTER_REGISTRY says. It is only ever opened for reading: a
//   missing file is an empty registry, and nothing is created.
// - The file is UTF-8 (a BOM is allowed) or UTF-16LE with its BOM, as regedit
//   writes it. The header line is not checked. Lines starting with ";" are
//   comments; a line ending in "\" goes on in the next one (leading blanks of
//   the next line dropped), as in regedit's wrapped hex lists.
// - "[name]" starts a key. Key and value names compare without regard to the
//   case of ASCII letters, as the registry's do. "@" names the default value.
// - Data: "text" is REG_SZ, with the escapes \\, \" and \0 (a NUL byte);
//   dword:XXXXXXXX is REG_DWORD; hex:bb,bb,... is REG_BINARY; hex(N):bb,...
//   is type N (hexadecimal), so hex(1) and hex(2) are REG_SZ and REG_EXPAND_SZ
//   with UTF-16LE data. "-" deletes the value. When a value is given twice the
//   later wins, as when the file is imported.
// - A line that does not follow this syntax is skipped. A file larger than
//   1 MiB is not read at all (it is not a store).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace logswitch {

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

inline constexpr char kDefaultStorePath[] = "/etc/harvester/registry.reg";
inline constexpr char kStorePathVariable[] = "HARVESTER_REGISTRY";
inline constexpr char kLogKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Log";

// One value as the registry holds it: its type and its bytes. Strings are
// UTF-16LE, a REG_SZ given as "text" with the terminating NUL that the import
// adds.
struct RegistryValue {
  std::uint32_t type = 0;
  std::string data;
};

// The store file: $HARVESTER_REGISTRY when set and not empty, else the default.
std::filesystem::path StorePath();

// The value `name` of the key `key` in the text of a store; nullopt when the
// key or the value is not there.
std::optional<RegistryValue> FindValue(std::string_view storeText, std::string_view key,
                                       std::string_view name);

// The same, read from the file `store`; nullopt also when it cannot be read.
std::optional<RegistryValue> ReadValue(const std::filesystem::path& store, std::string_view key,
                                       std::string_view name);

// The UTF-16LE text of a string value up to its first NUL, as UTF-8.
std::string StringText(const RegistryValue& value);

}  // namespace logswitch
