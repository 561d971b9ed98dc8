// The browser's temporary profile folders: made with a record of the process
// that owns them, and swept away when that process is gone without having
// removed its own (killed with SIGKILL, a power loss).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace browser::cdp {

inline constexpr const char* kProfilePrefix = "harvester-chromium-";
inline constexpr const char* kOwnerRecordName = "harvester-owner";

// Where profiles go: $TMPDIR, else /tmp.
std::filesystem::path ProfileParent();

// Who made a profile: the process id, its start time (clock ticks since
// boot) and the boot it ran in, so that a reused process id or a reboot is
// not taken for the owner still running; and the process id namespace the id
// belongs to, since a container that shares the temporary folder counts its
// processes apart.
struct ProfileOwner {
  pid_t pid = 0;
  unsigned long long startTicks = 0;
  std::string bootId;
  std::string pidNamespace;
};

// The running process `pid` as an owner; nothing when it is gone.
std::optional<ProfileOwner> OwnerOf(pid_t pid);
// The record's text, and back; nothing for a text that is no record.
std::string OwnerRecordText(const ProfileOwner& owner);
std::optional<ProfileOwner> ParseOwnerRecord(const std::string& text);

// A fresh profile folder in ProfileParent() holding our owner record. Empty,
// with `error` set, when it cannot be made.
std::string MakeProfileDir(std::string& error);

// Removes from `parent` the profile folders whose owner has ended: named
// with kProfilePrefix, real folders (not links), owned by this user, holding
// a readable owner record of a process that no longer runs. Anything else is
// left alone. Returns how many went.
int SweepStaleProfiles(const std::filesystem::path& parent);

}  // namespace browser::cdp
