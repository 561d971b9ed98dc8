// The archive's tables and their versions. `PRAGMA user_version` says which
// version a file holds: a file of an older version is brought up to this
// one in place, step by step, each step in its own transaction; a file of a
// newer version, or a database that is not an archive, is refused.
//
// What the tables hold:
//   runs        a run: its site, folder, keywords, the options that change
//               what it harvests, the version that ran it, start and end,
//               outcome and exit code; from version 3 whether it was thrown
//               away (--discard-unfinished)
//   searches    a keyword of a run (its place among the run's keywords, the
//               last page harvested; from version 2 its outcome, retries and
//               new logins; from version 3 whether it reached its last page)
//   identities  a row as the site lists it: the site, the keyword and the
//               row's cells, with the runs that saw it first and last
//   pictures    the picture of one table of one result page of a search
//   rows        a row saved: its search, page, place on the page, table, the
//               bytes written to Result.txt, its identity, whether it was new
//               (the first row of its identity recorded by a run not thrown
//               away)
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "archive/Sqlite.h"

namespace archive {

inline constexpr int kSchemaVersion = 3;

// The statements that bring version i to version i + 1, for i from 0.
std::span<const std::string_view> SchemaSteps();

// How long a write waits for another run's before it fails.
inline constexpr std::chrono::seconds kBusyLimit{60};

struct OpenRequest {
  std::filesystem::path file;
  bool create = true;  // a run creates a missing archive; a report does not
  std::chrono::milliseconds busyLimit = kBusyLimit;
  // Called once when a write must first wait for another run's.
  std::function<void()> waiting;
};

// The archive open for writing, upgraded to kSchemaVersion, its journal in
// WAL mode. Throws ArchiveError with a message for the operator that names
// the file and what to do (not SQLite, a newer version, another program's
// database, read-only, a folder that is missing).
std::unique_ptr<Database> OpenArchive(const OpenRequest& request);

}  // namespace archive
