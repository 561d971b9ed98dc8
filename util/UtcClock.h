// The system clock in UTC, broken down: what snapshot names are made of; and
// the one way times are written for machines (the summary, the exports, the
// archive).
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace util {

inline std::tm UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return utc;
}

// ISO 8601 in UTC: "2009-04-04T00:30:05Z".
inline std::string IsoUtc(const std::tm& utc) {
  char text[80];  // room for any int the fields may hold
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

inline std::string IsoUtc(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  return IsoUtc(utc);
}

}  // namespace util
