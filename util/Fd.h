// Owned file descriptors and the few system calls the browser binding makes
// on them. Every wrapper decides once whether an interrupted call is retried,
// so that callers never see EINTR.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace util {

// A move-only file descriptor, closed when its owner goes away.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }
  // Gives up ownership without closing.
  [[nodiscard]] int Release() noexcept;
  void Close() noexcept;

 private:
  int fd_ = -1;
};

// Both ends of a pipe, close-on-exec so that only what is dup2'ed on purpose
// reaches a child.
struct Pipe {
  Fd read;
  Fd write;
};
// Empty ends (and errno set) when the system refuses.
[[nodiscard]] Pipe MakePipe();

[[nodiscard]] bool SetNonBlocking(int fd);

enum class IoStatus { Ok, WouldBlock, Eof, Error };

struct ReadOutcome {
  IoStatus status = IoStatus::Ok;
  std::size_t bytes = 0;
  int error = 0;  // errno when status is Error
};
// One read(2); never blocks longer than the descriptor does.
ReadOutcome ReadSome(int fd, char* buffer, std::size_t size);

// Writes every byte (a pipe may take a long message in pieces). A reader that
// has gone away gives false with errno EPIPE, never a SIGPIPE.
[[nodiscard]] bool WriteAll(int fd, std::string_view data);

// Makes what was written to `file` survive a power cut (fdatasync through a
// descriptor of its own). False when the file cannot be opened or synced.
bool SyncFile(const std::filesystem::path& file);

// A temporary file of ours, to be renamed over the file it stands for once
// written: created afresh (whatever has the name, left by a run that was
// killed or put there by someone else, is removed first), exclusively, never
// through a symbolic link. Empty, errno set, when it cannot be.
[[nodiscard]] Fd CreateTemporaryFile(const std::filesystem::path& file);

// Replaces `file` with `text` whole: written and synced under the name
// FILE.new, then renamed over it, so that a reader finds the old file or
// the new one, never half of one. False with errno set when a step failed;
// nothing is left under the temporary name then.
bool WriteFileWhole(const std::filesystem::path& file, std::string_view text);

// Waits until fd is readable (data, EOF or an error) or the time is up.
// Returns true when it is readable.
bool WaitReadable(int fd, std::chrono::milliseconds timeout);

// strerror(errno) as text, for messages.
std::string ErrnoText(int error);

}  // namespace util
