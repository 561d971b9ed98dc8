// The WebDriver sessions this process has open, for an exit that cannot wait
// for their owners to end them: a second stop signal ends the process at
// once, possibly while a worker is inside a call to its browser. Without a
// DELETE a Grid keeps the slot busy until its own session time-out, and a
// ChromeDriver keeps the browser running for as long as the driver runs.
//
// WebDriverSession fills and empties it; the stop signals empty it at once.
// What it holds is told to a SessionKeeper too, when it has one: a process of
// its own that deletes the sessions left when this one is killed outright.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "browser/cdp/Endpoint.h"

namespace browser::webdriver {

class SessionKeeper;

class OpenSessions {
 public:
  // The process's own, which sessions use unless told otherwise.
  static OpenSessions& Process();

  OpenSessions() = default;
  OpenSessions(const OpenSessions&) = delete;
  OpenSessions& operator=(const OpenSessions&) = delete;

  using Ticket = std::uint64_t;
  // A session that is ended by `DELETE target` on `server`. Nothing once
  // EndAllNow has run: the caller then deletes the session itself, since
  // nobody else will.
  [[nodiscard]] std::optional<Ticket> Add(const cdp::Endpoint& server, std::string target);
  // Forgets a session its owner has deleted.
  void Remove(Ticket ticket);
  [[nodiscard]] std::size_t size() const;

  // Tells `keeper` of every session added and removed from now on.
  void KeepWith(std::shared_ptr<SessionKeeper> keeper);

  // Sends every open session's DELETE at once, each on a thread of its own,
  // and waits up to `wait` for the answers: a server that does not answer
  // keeps nobody. From any thread; afterwards nothing more is taken in.
  // Returns how many sessions were deleted (the server answered 2xx) in time.
  std::size_t EndAllNow(std::chrono::milliseconds wait);

 private:
  struct Open {
    cdp::Endpoint server;
    std::string target;
  };
  mutable std::mutex mutex_;
  bool closed_ = false;
  Ticket next_ = 1;
  std::map<Ticket, Open> open_;
  std::shared_ptr<SessionKeeper> keeper_;
};

}  // namespace browser::webdriver
