#include "archive/Schema.h"

#include <sqlite3.h>

#include <array>

namespace archive {
namespace {

constexpr std::string_view kVersion1 = R"SQL(
CREATE TABLE runs(
  id INTEGER PRIMARY KEY,
  site TEXT NOT NULL,
  folder TEXT NOT NULL,
  keywords TEXT NOT NULL,
  options TEXT NOT NULL,
  version TEXT NOT NULL,
  started TEXT NOT NULL,
  ended TEXT,
  outcome TEXT,
  exit_code INTEGER,
  seconds REAL NOT NULL DEFAULT 0,
  resumed INTEGER NOT NULL DEFAULT 0);
CREATE TABLE searches(
  id INTEGER PRIMARY KEY,
  run INTEGER NOT NULL REFERENCES runs(id),
  keyword TEXT NOT NULL,
  position INTEGER NOT NULL,
  pages INTEGER NOT NULL DEFAULT 0,
  UNIQUE(run, keyword));
CREATE TABLE identities(
  id INTEGER PRIMARY KEY,
  key BLOB NOT NULL UNIQUE,
  site TEXT NOT NULL,
  keyword TEXT NOT NULL,
  cells TEXT NOT NULL,
  first_run INTEGER NOT NULL REFERENCES runs(id),
  last_run INTEGER NOT NULL REFERENCES runs(id));
CREATE TABLE pictures(
  id INTEGER PRIMARY KEY,
  search INTEGER NOT NULL REFERENCES searches(id),
  page INTEGER NOT NULL,
  table_no INTEGER NOT NULL,
  path TEXT NOT NULL,
  sha256 TEXT,
  taken TEXT NOT NULL,
  UNIQUE(search, page, table_no));
CREATE TABLE rows(
  id INTEGER PRIMARY KEY,
  search INTEGER NOT NULL REFERENCES searches(id),
  page INTEGER NOT NULL,
  ordinal INTEGER NOT NULL,
  table_no INTEGER NOT NULL,
  page_url TEXT NOT NULL,
  line BLOB NOT NULL,
  identity INTEGER NOT NULL REFERENCES identities(id),
  new INTEGER NOT NULL,
  UNIQUE(search, page, ordinal));
CREATE INDEX rows_identity ON rows(identity);
)SQL";

// How each keyword of a run ended, for the report's summary.
constexpr std::string_view kVersion2 = R"SQL(
ALTER TABLE searches ADD COLUMN outcome TEXT;
ALTER TABLE searches ADD COLUMN exit_code INTEGER;
ALTER TABLE searches ADD COLUMN message TEXT;
ALTER TABLE searches ADD COLUMN retries INTEGER NOT NULL DEFAULT 0;
ALTER TABLE searches ADD COLUMN new_logins INTEGER NOT NULL DEFAULT 0;
ALTER TABLE searches ADD COLUMN started TEXT;
ALTER TABLE searches ADD COLUMN ended TEXT;
)SQL";

// A run thrown away (--discard-unfinished) no longer counts as having seen
// its rows, and only a keyword searched to its last page can show which rows
// are gone since.
constexpr std::string_view kVersion3 = R"SQL(
ALTER TABLE runs ADD COLUMN discarded INTEGER NOT NULL DEFAULT 0;
ALTER TABLE searches ADD COLUMN complete INTEGER NOT NULL DEFAULT 0;
CREATE INDEX searches_keyword ON searches(keyword, complete);
)SQL";

constexpr std::array<std::string_view, kSchemaVersion> kSteps = {kVersion1, kVersion2, kVersion3};

std::string Named(const std::filesystem::path& file) {
  return "the archive " + file.string();
}

// The operator's line for what SQLite said while opening or upgrading.
[[noreturn]] void Refuse(const std::filesystem::path& file, const ArchiveError& error) {
  switch (error.code()) {
    case SQLITE_NOTADB:
      throw ArchiveError(Named(file) + " is not a harvester archive (" + error.what() +
                             "): give another --archive FILE",
                         error.code());
    case SQLITE_READONLY:
      throw ArchiveError(Named(file) + " is read-only (" + error.what() +
                             "): give a file in a folder this user can write, or another "
                             "--archive FILE",
                         error.code());
    case SQLITE_BUSY:
      throw ArchiveError(Named(file) + " stayed in use by another run (" + error.what() +
                             "); try again when it has ended",
                         error.code());
    case SQLITE_CANTOPEN:
      throw ArchiveError(Named(file) + " cannot be opened (" + error.what() +
                             "): check that its folder exists and this user can write it "
                             "(SQLite keeps FILE-wal and FILE-shm beside the archive)",
                         error.code());
    default:
      throw ArchiveError(
          Named(file) + " cannot be used (" + error.what() + "): give another --archive FILE",
          error.code());
  }
}

std::int64_t UserVersion(Database& db) {
  return db.QueryInt("PRAGMA user_version");
}

void Upgrade(Database& db) {
  Transaction upgrade(db);
  // Another run may have upgraded it since it was looked at.
  std::int64_t version = UserVersion(db);
  for (; version < kSchemaVersion; ++version) db.Execute(kSteps[static_cast<std::size_t>(version)]);
  // The pragma takes no parameter; the number is ours.
  db.Execute("PRAGMA user_version = " + std::to_string(kSchemaVersion));
  upgrade.Commit();
}

}  // namespace

std::span<const std::string_view> SchemaSteps() {
  return kSteps;
}

std::unique_ptr<Database> OpenArchive(const OpenRequest& request) {
  const std::filesystem::path& file = request.file;
  std::unique_ptr<Database> db;
  try {
    db = std::make_unique<Database>(
        file, request.create ? Database::Mode::kCreate : Database::Mode::kReadWrite);
    if (db->readOnly()) throw ArchiveError("attempt to write a readonly database", SQLITE_READONLY);
    db->WaitWhileBusy(request.busyLimit, request.waiting);
    const std::int64_t version = UserVersion(*db);
    if (version > kSchemaVersion) {
      throw ArchiveError(Named(file) + " was written by a newer harvester (archive version " +
                             std::to_string(version) + "; this one reads up to " +
                             std::to_string(kSchemaVersion) +
                             "): use that harvester, or give another --archive FILE",
                         SQLITE_ERROR);
    }
    // Both read in one statement, of one snapshot: another run may be
    // creating the tables of a new archive right now, and tables seen
    // without the version they commit with would pass for another program's.
    if (db->QueryInt("SELECT user_version = 0 AND (SELECT count(*) FROM sqlite_schema) > 0 "
                     "FROM pragma_user_version") != 0) {
      throw ArchiveError(
          Named(file) + " is an SQLite database of another program: give another --archive FILE",
          SQLITE_ERROR);
    }
    // Readers never wait for a writer, and two runs' writers wait for each
    // other's short transactions instead of failing.
    db->Execute("PRAGMA journal_mode = WAL");
    // Each page's transaction is on the disk before the next page: a power
    // cut costs at most the page a resumed run harvests again.
    db->Execute("PRAGMA synchronous = FULL");
    db->Execute("PRAGMA foreign_keys = ON");
    if (version < kSchemaVersion) Upgrade(*db);
  } catch (const ArchiveError& error) {
    // Ours already name the file and what to do.
    if (std::string_view(error.what()).starts_with("the archive ")) throw;
    Refuse(file, error);
  }
  return db;
}

}  // namespace archive
