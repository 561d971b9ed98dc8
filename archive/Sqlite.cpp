/*
 * Wraps SQLite's C handles in objects that release them, and turns failed calls into ArchiveError
 * carrying SQLite's text and its primary result code. A Database owns the connection; a Statement
 * is prepared on it, bound, stepped and read, and must be gone before the Database closes.
 * Transaction and ReadTransaction open on construction and roll back on destruction, unless a
 * Transaction was committed. The connection is opened without SQLite's own mutex, so running SQL
 * text and preparing statements first check the calling thread.
 */
#include "archive/Sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <thread>
#include <utility>

namespace archive {
namespace {

// `file` as an SQLite URI with `query`: every byte but the plain ones
// percent-encoded, so that a "?", "#" or "%" in a name stays part of it.
std::string FileUri(const std::filesystem::path& file, std::string_view query) {
  // For example "a?b.db" becomes "file:a%3Fb.db?immutable=1": the "?" is byte 0x3F, so its high
  // half gives "3" and its low half "F", and only the last "?" starts the query.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : file.string()) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0x0F];
    }
  }
  uri += '?';
  uri += query;
  return uri;
}

}  // namespace

Database::Database(const std::filesystem::path& file, Mode mode) : file_(file) {
  int flags = SQLITE_OPEN_NOMUTEX;
  std::string name = file.string();
  switch (mode) {
    case Mode::kReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case Mode::kCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case Mode::kReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case Mode::kImmutable:
      // SQLite takes "immutable" only as a URI parameter, so this mode alone needs a URI. SQLite
      // then neither locks the file nor looks for changes, so nothing may write to it while it is
      // open.
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      name = FileUri(file, "immutable=1");
      break;
  }
  const int result = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (result != SQLITE_OK) {
    // The handle exists even when opening failed, and holds the reason.
    const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
    // The reason was copied first, because closing frees the handle that holds it. The destructor
    // does not run when a constructor throws, so the handle is closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw ArchiveError(why, result & 0xFF);
  }
  sqlite3_extended_result_codes(db_, 0);
}

Database::~Database() {
  // Every statement is finalized by its owner first; a busy close would leak
  // the handle, so the close waits for none.
  if (db_) sqlite3_close(db_);
}

// The source is left with a null handle and closes nothing. Statements and transactions keep a
// reference to the Database they were made on, so none may outlive a move. The owning thread moves
// along unchanged: a move does not hand the connection to another thread.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      file_(std::move(other.file_)),
      busyLimit_(other.busyLimit_),
      waiting_(std::move(other.waiting_)),
      thread_(other.thread_) {
  // The busy handler points at the object that installed it.
  if (db_ && busyLimit_.count() > 0) sqlite3_busy_handler(db_, &Database::OnBusy, this);
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
    file_ = std::move(other.file_);
    busyLimit_ = other.busyLimit_;
    waiting_ = std::move(other.waiting_);
    thread_ = other.thread_;
    if (db_ && busyLimit_.count() > 0) sqlite3_busy_handler(db_, &Database::OnBusy, this);
  }
  return *this;
}

// SQLITE_ROW and SQLITE_DONE are answers of a step, not failures. The mask keeps the primary code,
// which callers compare: SQLITE_BUSY_SNAPSHOT, 517, becomes SQLITE_BUSY, 5.
void Database::Check(int result, std::string_view doing) const {
  if (result == SQLITE_OK || result == SQLITE_ROW || result == SQLITE_DONE) return;
  std::string what(doing);
  what += ": ";
  what += db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
  throw ArchiveError(what, result & 0xFF);
}

void Database::CheckThread() const {
  if (std::this_thread::get_id() != thread_) {
    throw ArchiveError("the connection was used from a thread other than the one that opened it",
                       SQLITE_MISUSE);
  }
}

// Runs all the statements in `sql`, so a whole schema step can go in one call. The copy supplies
// the ending NUL that sqlite3_exec needs and a string_view may lack.
void Database::Execute(std::string_view sql) {
  CheckThread();
  const std::string text(sql);
  char* message = nullptr;
  const int result = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (result != SQLITE_OK) {
    const std::string why = message ? message : sqlite3_errstr(result);
    sqlite3_free(message);
    throw ArchiveError(why, result & 0xFF);
  }
}

bool Database::readOnly() const {
  return sqlite3_db_readonly(db_, "main") == 1;
}

// Gives 0 for no row and for a NULL as well, so a caller cannot tell these from a real 0.
std::int64_t Database::QueryInt(std::string_view sql) {
  Statement query(*this, sql);
  return query.Step() ? query.Int(0) : 0;
}

// Read it right after the insert: an INSERT OR IGNORE that adds nothing leaves the id of an
// earlier row here.
std::int64_t Database::lastInsertId() const {
  return sqlite3_last_insert_rowid(db_);
}

int Database::changes() const {
  return sqlite3_changes(db_);
}

void Database::WaitWhileBusy(std::chrono::milliseconds limit, std::function<void()> waiting) {
  busyLimit_ = limit;
  waiting_ = std::move(waiting);
  sqlite3_busy_handler(db_, &Database::OnBusy, this);
}

// SQLite calls this with `count` from 0 for each new wait; returning 0 gives up, and the blocked
// call then fails with SQLITE_BUSY. The pauses are 1, 2, 4, 8, 16, 32 and 64 ms, then 100 ms each,
// so a wait may overrun the limit by about one pause.
int Database::OnBusy(void* self, int count) {
  auto& db = *static_cast<Database*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) {
    db.busySince_ = now;
    if (db.waiting_) db.waiting_();
  }
  if (now - db.busySince_ >= db.busyLimit_) return 0;
  // Short looks first: the other writer's transactions last milliseconds.
  const auto pause = std::chrono::milliseconds(std::min(1 << std::min(count, 7), 100));
  std::this_thread::sleep_for(pause);
  return 1;
}

Statement::Statement(Database& db, std::string_view sql) : db_(db) {
  db.CheckThread();
  db.Check(
      sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &statement_, nullptr),
      "preparing a statement");
}

Statement::~Statement() {
  sqlite3_finalize(statement_);
}

Statement& Statement::Bind(int index, std::int64_t value) {
  db_.Check(sqlite3_bind_int64(statement_, index, value), "binding a value");
  return *this;
}

Statement& Statement::Bind(int index, double value) {
  db_.Check(sqlite3_bind_double(statement_, index, value), "binding a value");
  return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
// statement runs. Parameters count from 1, while result columns count from 0.
Statement& Statement::Bind(int index, std::string_view text) {
  db_.Check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8),
            "binding a text");
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  // An empty blob is still a value, not NULL.
  static const char none = 0;
  db_.Check(sqlite3_bind_blob64(statement_, index, bytes.empty() ? &none : bytes.data(),
                                bytes.size(), SQLITE_TRANSIENT),
            "binding bytes");
  return *this;
}

Statement& Statement::BindNull(int index) {
  db_.Check(sqlite3_bind_null(statement_, index), "binding a null");
  return *this;
}

Statement& Statement::Bind(int index, const std::optional<std::string>& text) {
  return text ? Bind(index, std::string_view(*text)) : BindNull(index);
}

bool Statement::Step() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  db_.Check(result, "running a statement");
  return false;
}

void Statement::Run() {
  while (Step()) {
  }
}

// A reset alone keeps the bound values; clearing them turns each parameter to NULL, so no value of
// the last use slips into the next. The reset's result only repeats an error that Step has already
// thrown.
void Statement::Reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

std::int64_t Statement::Int(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double Statement::Real(int column) const {
  return sqlite3_column_double(statement_, column);
}

// Takes the bytes with their length, so a NUL inside them survives. The size is asked after the
// pointer, since fetching the value may convert it. NULL and empty both give an empty string;
// IsNull tells them apart.
std::string Statement::Text(int column) const {
  const void* bytes = sqlite3_column_blob(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  return bytes ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size))
               : std::string();
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

// Takes the write lock at once, so any wait for another writer happens here. A transaction that
// read first and wrote later could be refused with SQLITE_BUSY without the busy handler being
// asked.
Transaction::Transaction(Database& db) : db_(db) {
  db_.Execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (!open_) return;
  // A failed statement may have ended the transaction already; a rollback
  // then has nothing to do, and its own failure says nothing new.
  sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// `open_` is cleared only after COMMIT succeeds; if it throws, the destructor still rolls back.
void Transaction::Commit() {
  db_.Execute("COMMIT");
  open_ = false;
}

// Takes no write lock. The snapshot is fixed by the first read, not by this BEGIN, and later reads
// see that same state.
ReadTransaction::ReadTransaction(Database& db) : db_(db) {
  db_.Execute("BEGIN DEFERRED");
}

ReadTransaction::~ReadTransaction() {
  // Nothing was written; a failed statement may have ended it already.
  sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace archive
