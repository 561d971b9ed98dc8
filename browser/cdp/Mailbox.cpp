#include "browser/cdp/Mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace browser::cdp {

Mailbox::Mailbox(bool withFd) {
  if (withFd) signal_ = util::Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void Mailbox::Put(Letter letter) {
  std::lock_guard lock(mutex_);
  letters_.push_back(std::move(letter));
  if (signal_.valid()) {
    const std::uint64_t one = 1;
    // Only a counter at its maximum refuses; it is readable then anyway.
    [[maybe_unused]] const auto written = write(signal_.get(), &one, sizeof one);
  }
  arrived_.notify_one();
}

std::deque<Letter> Mailbox::Take(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  if (deadline) arrived_.wait_until(lock, *deadline, [this] { return !letters_.empty(); });
  std::deque<Letter> taken;
  taken.swap(letters_);
  // Under the lock: a letter put after this finds the counter at zero and
  // sets it again, so the loop never sleeps over a waiting letter.
  DrainSignal();
  return taken;
}

bool Mailbox::empty() const {
  std::lock_guard lock(mutex_);
  return letters_.empty();
}

void Mailbox::DrainSignal() {
  if (!signal_.valid()) return;
  std::uint64_t count = 0;
  [[maybe_unused]] const auto read = ::read(signal_.get(), &count, sizeof count);
}

}  // namespace browser::cdp
