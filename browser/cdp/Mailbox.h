// What the connection's reader hands one thread: the replies to its calls,
// the events of its page and the next steps of its posts. The reader only
// puts; the owner takes on its own thread, so that nothing of a page is ever
// touched by the reader or by another page's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "browser/cdp/CallResult.h"
#include "util/Fd.h"

namespace browser::cdp {

struct Letter {
  std::int64_t replyTo = 0;  // not 0: the reply to the call of this id
  std::optional<CallResult> reply;
  std::optional<Event> event;
  std::function<void()> then;  // a post's next step
};

class Mailbox {
 public:
  using Clock = std::chrono::steady_clock;
  // `withFd`: also a descriptor that is readable while letters wait, for an
  // event loop to watch; a call's own mailbox needs none.
  explicit Mailbox(bool withFd = true);
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // From any thread.
  void Put(Letter letter);
  // The owner's: every letter there is, oldest first; waits until `deadline`
  // for one when there is none (no deadline: does not wait).
  std::deque<Letter> Take(std::optional<Clock::time_point> deadline = std::nullopt);
  [[nodiscard]] bool empty() const;
  // -1 without one.
  [[nodiscard]] int fd() const { return signal_.get(); }

  // Where the owner sorts the letters that are not the reply a call waits
  // for: events to its page, next steps run. Set and called on the owner's
  // thread only.
  std::function<void(Letter)> sort;

 private:
  void DrainSignal();

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Letter> letters_;
  util::Fd signal_;  // an eventfd, counting while letters wait
};

}  // namespace browser::cdp
