// The site's account check and its logged-in sessions.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace site {

// Compares without an early exit, so the time taken says nothing about where
// the first difference lies; only the lengths' equality may show.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// `length` characters drawn uniformly from `alphabet` with the operating
// system's random source.
std::string RandomString(std::size_t length, std::string_view alphabet);

enum class PageGrant {
  kNoSession,  // the id is not a live session
  kGranted,    // the page is counted against the session
  kEnded,      // the session had seen its pages and is now ended
};

// Session ids issued by the login, each 128 random bits in hex, with the
// result pages each has seen. Safe to use from the server's worker threads.
class SessionStore {
 public:
  std::string Create();
  bool Contains(const std::string& id) const;
  void Remove(const std::string& id);

  // One more result page for the session `id`. With a `limit` above 0 a
  // session may see that many; the request for one more ends it, as a logout
  // would. Checked and counted in one step, so that parallel requests of one
  // session cannot both take its last page.
  PageGrant TakeResultPage(const std::string& id, int limit);
  // Gives back a page taken for a request that was then answered with an
  // error: a session's count is of the pages it saw.
  void ReturnResultPage(const std::string& id);

 private:
  // Far more than a demo ever sees; the cap keeps a login loop from growing
  // the server without bound.
  static constexpr std::size_t kMaxSessions = 10000;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, int> pagesSeen_;  // by session id
};

// The value of the cookie `name` in a Cookie header, or "" when absent.
std::string CookieValue(std::string_view header, std::string_view name);

}  // namespace site
