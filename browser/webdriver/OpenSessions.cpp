#include "browser/webdriver/OpenSessions.h"

#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "browser/cdp/HttpExchange.h"
#include "browser/webdriver/SessionKeeper.h"

namespace browser::webdriver {

OpenSessions& OpenSessions::Process() {
  static OpenSessions sessions;
  return sessions;
}

std::optional<OpenSessions::Ticket> OpenSessions::Add(const cdp::Endpoint& server,
                                                      std::string target) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  const Ticket ticket = next_++;
  if (keeper_) keeper_->Opened(ticket, server, target);
  open_.emplace(ticket, Open{server, std::move(target)});
  return ticket;
}

void OpenSessions::Remove(Ticket ticket) {
  std::lock_guard lock(mutex_);
  if (open_.erase(ticket) > 0 && keeper_) keeper_->Ended(ticket);
}

void OpenSessions::KeepWith(std::shared_ptr<SessionKeeper> keeper) {
  std::lock_guard lock(mutex_);
  keeper_ = std::move(keeper);
}

std::size_t OpenSessions::size() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

namespace {

// What the deleting threads share with the one that waits for them; theirs
// as long as any runs, so that the waiter may leave without them.
struct Tally {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t running = 0;
  std::size_t deleted = 0;
};

}  // namespace

std::size_t OpenSessions::EndAllNow(std::chrono::milliseconds wait) {
  std::map<Ticket, Open> open;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    open.swap(open_);
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto tally = std::make_shared<Tally>();
  for (auto& [ticket, session] : open) {
    cdp::HttpRequest request;
    request.method = "DELETE";
    request.target = std::move(session.target);
    request.asking = "DELETE";
    {
      std::lock_guard lock(tally->mutex);
      ++tally->running;
    }
    try {
      // Detached: a name look-up that hangs is not bounded by the exchange's
      // own limit, and must not hold up an exit that was asked to be at once.
      std::thread([tally, server = session.server, request = std::move(request), wait] {
        const bool deleted = cdp::Exchange(server, request, wait).status / 100 == 2;
        std::lock_guard lock(tally->mutex);
        --tally->running;
        if (deleted) ++tally->deleted;
        tally->done.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this session is left to the server's time-out.
      std::lock_guard lock(tally->mutex);
      --tally->running;
    }
  }
  std::unique_lock lock(tally->mutex);
  tally->done.wait_until(lock, deadline, [&] { return tally->running == 0; });
  return tally->deleted;
}

}  // namespace browser::webdriver
