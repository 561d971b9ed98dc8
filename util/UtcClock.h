// The system clock in UTC, broken down: what snapshot names are made of.
#pragma once

#include <ctime>

namespace util {

inline std::tm UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return utc;
}

}  // namespace util
