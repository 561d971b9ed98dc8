// SQLite's C API held by RAII: the connection, its prepared statements and
// its write transactions, each released exactly once. Every value reaches
// SQL through a bound parameter; statement texts are constants of ours.
//
// A failed call throws ArchiveError with SQLite's own words; the archive's
// entry points turn it into the one line the operator reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;

namespace archive {

class ArchiveError : public std::runtime_error {
 public:
  ArchiveError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  // SQLite's primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...).
  [[nodiscard]] int code() const { return code_; }

 private:
  int code_;
};

class Database {
 public:
  // kReadOnly never writes the file (SQLite may still make the WAL's -shm
  // and -wal beside it, as its readers do). kImmutable reads it as a file
  // that nobody changes, without those: for an archive where they cannot be
  // made, such as on a read-only disk.
  enum class Mode { kReadWrite, kCreate, kReadOnly, kImmutable };
  // Opens `file`; throws when SQLite cannot. A file that is not a database
  // only shows at the first statement.
  Database(const std::filesystem::path& file, Mode mode);
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  [[nodiscard]] sqlite3* get() const { return db_; }
  [[nodiscard]] const std::filesystem::path& file() const { return file_; }
  // Runs statements without parameters or results (schema, pragmas).
  void Execute(std::string_view sql);
  // Whether SQLite opened the file for reading only (its permissions).
  [[nodiscard]] bool readOnly() const;
  // The first value of the first row of a statement without parameters.
  [[nodiscard]] std::int64_t QueryInt(std::string_view sql);
  [[nodiscard]] std::int64_t lastInsertId() const;
  [[nodiscard]] int changes() const;

  // While another connection writes, a write waits up to `limit`, looking
  // again at growing intervals; `waiting` is called once when a wait begins.
  void WaitWhileBusy(std::chrono::milliseconds limit, std::function<void()> waiting);

  // Throws ArchiveError for a result code that is not `ok` (SQLITE_OK when
  // not given).
  void Check(int result, std::string_view doing) const;
  // Throws ArchiveError (as SQLite's misuse) on any thread but the one that
  // opened the connection: it is opened without SQLite's own locks, so a
  // second thread would corrupt it rather than wait.
  void CheckThread() const;

 private:
  static int OnBusy(void* self, int count);

  sqlite3* db_ = nullptr;
  std::filesystem::path file_;
  std::chrono::milliseconds busyLimit_{0};
  std::chrono::steady_clock::time_point busySince_;
  std::function<void()> waiting_;
  std::thread::id thread_ = std::this_thread::get_id();  // the one that opened it
};

class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1, as SQLite's do.
  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, int value) { return Bind(index, static_cast<std::int64_t>(value)); }
  Statement& Bind(int index, double value);
  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
  Statement& Bind(int index, const std::string& text) {
    return Bind(index, std::string_view(text));
  }
  Statement& BindBlob(int index, std::string_view bytes);
  Statement& BindNull(int index);
  Statement& Bind(int index, const std::optional<std::string>& text);

  // True while there is a row to read; false when done.
  bool Step();
  // Steps to the end of a statement that returns nothing.
  void Run();
  // Ready for new values (bindings cleared).
  void Reset();

  [[nodiscard]] std::int64_t Int(int column) const;
  [[nodiscard]] double Real(int column) const;
  [[nodiscard]] std::string Text(int column) const;  // also a blob's bytes
  [[nodiscard]] bool IsNull(int column) const;

 private:
  Database& db_;
  sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE: the write lock is taken at once, so that two writers queue
// at the start (where the busy wait applies) instead of one of them failing
// half way. Rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Database& db_;
  bool open_ = true;
};

// A read transaction: from its first statement on, every statement reads the
// same snapshot of the file, whatever other connections commit meanwhile
// (the WAL keeps the pages it reads). Ended when it goes away; it never
// writes.
class ReadTransaction {
 public:
  explicit ReadTransaction(Database& db);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  Database& db_;
};

}  // namespace archive
