// Writes that must land whole (a row of "Result.txt", a snapshot) hold this
// lock while they run. An exit that cannot wait for the run's own end (a second signal)
// takes it first and never gives it back: it cuts no row in half, and no
// row starts after it.
#pragma once

#include <mutex>

namespace util {

inline std::mutex& WholeWriteLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace util
