// The site's account check and its logged-in sessions.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace site {

// Compares without an early exit, so the time taken says nothing about where
// the first difference lies; only the lengths' equality may show.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// `length` characters drawn uniformly from `alphabet` with the operating
// system's random source.
std::string RandomString(std::size_t length, std::string_view alphabet);

// Session ids issued by the login, each 128 random bits in hex. Safe to use
// from the server's worker threads.
class SessionStore {
 public:
  std::string Create();
  bool Contains(const std::string& id) const;
  void Remove(const std::string& id);

 private:
  // Far more than a demo ever sees; the cap keeps a login loop from growing
  // the server without bound.
  static constexpr std::size_t kMaxSessions = 10000;

  mutable std::mutex mutex_;
  std::unordered_set<std::string> ids_;
};

// The value of the cookie `name` in a Cookie header, or "" when absent.
std::string CookieValue(std::string_view header, std::string_view name);

}  // namespace site
