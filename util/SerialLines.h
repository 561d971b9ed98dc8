// One text stream written from several threads, a whole line at a time: each
// thread writes through a stream of its own, which hands each finished line
// to the shared one under a lock, so that no line is cut by another thread's.
#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace util {

class SerialLines {
 public:
  // `target` outlives this and every stream it gives.
  explicit SerialLines(std::ostream& target) : target_(target) {}
  SerialLines(const SerialLines&) = delete;
  SerialLines& operator=(const SerialLines&) = delete;

  // A stream for one thread at a time. What it holds of a line not yet
  // ended goes to the target when it is flushed or destroyed.
  [[nodiscard]] std::unique_ptr<std::ostream> NewStream();

 private:
  class LineBuffer;
  void Write(const std::string& text);

  std::ostream& target_;
  std::mutex mutex_;
};

}  // namespace util
