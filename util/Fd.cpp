#include "util/Fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace util {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int Fd::Release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::Close() noexcept {
  if (fd_ < 0) return;
  // Not retried on EINTR: on Linux the descriptor is released even when
  // close() is interrupted, and a retry could close a descriptor that another
  // part of the process has been handed in the meantime.
  ::close(fd_);
  fd_ = -1;
}

Pipe MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

ReadOutcome ReadSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n > 0) return {IoStatus::Ok, static_cast<std::size_t>(n), 0};
    if (n == 0) return {IoStatus::Eof, 0, 0};
    // A signal that arrived before any byte was read says nothing about the
    // pipe: read again.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::WouldBlock, 0, 0};
    return {IoStatus::Error, 0, errno};
  }
}

namespace {

// Blocks SIGPIPE for this thread while one write runs, and swallows the signal
// the write raised, so that a browser that died turns into EPIPE for the
// caller instead of ending the whole process. The process-wide disposition of
// SIGPIPE stays what the application chose.
class ScopedSigpipeBlock {
 public:
  ScopedSigpipeBlock() {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
  }
  ~ScopedSigpipeBlock() {
    if (raised_ && !alreadyPending_) {
      const timespec zero{0, 0};
      // Retried on EINTR: another signal must not leave our SIGPIPE pending.
      while (sigtimedwait(&pipeOnly_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  ScopedSigpipeBlock(const ScopedSigpipeBlock&) = delete;
  ScopedSigpipeBlock& operator=(const ScopedSigpipeBlock&) = delete;
  void NoteRaised() { raised_ = true; }

 private:
  sigset_t pipeOnly_{};
  sigset_t previous_{};
  bool alreadyPending_ = false;
  bool raised_ = false;
};

}  // namespace

bool WriteAll(int fd, std::string_view data) {
  ScopedSigpipeBlock guard;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // Interrupted before anything was written: nothing was lost, write again.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The browser is slow to read; wait for room rather than spin.
      pollfd p{fd, POLLOUT, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      continue;
    }
    const int saved = errno;
    if (saved == EPIPE) guard.NoteRaised();
    errno = saved;
    return false;
  }
  return true;
}

bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    const int ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    const int n = ::poll(&p, 1, ms);
    if (n > 0) return true;  // POLLIN, POLLHUP and POLLERR all mean "go and read"
    if (n == 0) return false;
    // A signal cut the wait short: wait for what is left of the time.
    if (errno != EINTR) return false;
  }
}

std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

bool SyncFile(const std::filesystem::path& file) {
  // Read-only is enough: the data to sync is the file's, not this
  // descriptor's.
  const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return fd && ::fdatasync(fd.get()) == 0;
}

Fd CreateTemporaryFile(const std::filesystem::path& file) {
  ::unlink(file.c_str());
  return Fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
}

bool WriteFileWhole(const std::filesystem::path& file, std::string_view text) {
  const std::filesystem::path temporary = file.string() + ".new";
  Fd fd = CreateTemporaryFile(temporary);
  if (fd && WriteAll(fd.get(), text) && ::fdatasync(fd.get()) == 0 &&
      ::rename(temporary.c_str(), file.c_str()) == 0) {
    return true;
  }
  const int error = errno;
  ::unlink(temporary.c_str());
  errno = error;
  return false;
}

}  // namespace util
