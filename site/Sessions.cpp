/*
 * Issues session ids, counts the result pages each one takes, and supplies the string helpers for
 * ids and cookies. An id from Create stays live until Remove, the page limit or the session cap
 * erases it. One mutex guards the map, and each method takes it for its whole lookup and change.
 */
#include "site/Sessions.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace site {

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  // The shorter text is read as if padded with zero bytes, so a length mismatch must be recorded
  // here: otherwise "a" would equal "a" followed by a zero byte.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

std::string RandomString(std::size_t length, std::string_view alphabet) {
  if (alphabet.empty() || alphabet.size() > 256) throw std::invalid_argument("bad alphabet");
  // libstdc++ reads /dev/urandom (or the CPU's generator) here, never a
  // seeded engine.
  std::random_device device;
  // The largest multiple of the alphabet's size within 256. Ten characters give 250, so bytes 250
  // to 255 are dropped; sixteen give 256 and drop none.
  const unsigned limit = 256u - 256u % static_cast<unsigned>(alphabet.size());
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    const unsigned word = device();
    for (int shift = 0; shift < 32 && out.size() < length; shift += 8) {
      const unsigned byte = (word >> shift) & 0xFFu;
      // Rejection keeps every character equally likely.
      if (byte < limit) out.push_back(alphabet[byte % alphabet.size()]);
    }
  }
  return out;
}

std::string SessionStore::Create() {
  std::string id = RandomString(32, "0123456789abcdef");
  std::lock_guard lock(mutex_);
  // At the cap, whichever session the unordered map yields first is dropped, not necessarily the
  // oldest.
  if (pagesSeen_.size() >= kMaxSessions) pagesSeen_.erase(pagesSeen_.begin());
  pagesSeen_.emplace(id, 0);
  return id;
}

bool SessionStore::Contains(const std::string& id) const {
  if (id.empty()) return false;
  std::lock_guard lock(mutex_);
  return pagesSeen_.count(id) != 0;
}

void SessionStore::Remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  pagesSeen_.erase(id);
}

PageGrant SessionStore::TakeResultPage(const std::string& id, int limit) {
  std::lock_guard lock(mutex_);
  const auto session = pagesSeen_.find(id);
  if (id.empty() || session == pagesSeen_.end()) return PageGrant::kNoSession;
  // With a limit of 2, two calls raise the count to 2 and the third erases the session.
  if (limit > 0 && session->second >= limit) {
    pagesSeen_.erase(session);
    return PageGrant::kEnded;
  }
  ++session->second;
  return PageGrant::kGranted;
}

void SessionStore::ReturnResultPage(const std::string& id) {
  std::lock_guard lock(mutex_);
  // A session ended meanwhile stays ended.
  const auto session = pagesSeen_.find(id);
  if (session != pagesSeen_.end() && session->second > 0) --session->second;
}

std::string CookieValue(std::string_view header, std::string_view name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(pos, end - pos);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    const std::size_t eq = pair.find('=');
    // Only the first equals sign splits the pair, so "k=a=b" yields "a=b" for "k".
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return std::string(pair.substr(eq + 1));
    }
    pos = end + 1;
  }
  return "";
}

}  // namespace site
