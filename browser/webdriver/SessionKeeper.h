// The WebDriver sessions of a process that ends without deleting them: killed
// outright (SIGKILL, the OOM killer), crashed. A Grid would hold their slots
// until its own session time-out; a ChromeDriver has none and keeps their
// browsers running for as long as it runs, and leaves them running when it
// ends.
//
// The keeper is a small process of its own, forked before the process starts
// any thread, holding the reading end of a pipe from it. OpenSessions tells it
// of every session opened and deleted; when the pipe closes, however the
// process ended, the keeper deletes the sessions still open (each on its
// server, at once, waiting up to WebDriverSession::kEndTimeout) and ends. An
// orderly end has deleted them all by then: the keeper ends at once.
//
// It lives in a session of its own (setsid), so that the terminal's Ctrl-C
// and a signal to the process group reach the run, which ends its sessions
// itself, and not the keeper. It keeps no descriptor of the run's but the
// pipe and standard error, and blanks the secrets of the environment it was
// forked with.
//
// What it cannot do is left to the server: a keeper killed too, a machine
// that lost its power or its network, a server that does not answer the
// DELETE in time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "browser/cdp/Endpoint.h"
#include "util/Fd.h"

namespace browser::webdriver {

class SessionKeeper {
 public:
  // Forks the keeper: before any thread exists. Null, with `error` set, when
  // the system refuses.
  static std::unique_ptr<SessionKeeper> Start(std::string& error);

  // Closes the pipe: the keeper deletes what is still open and ends, on its
  // own time.
  ~SessionKeeper() = default;
  SessionKeeper(const SessionKeeper&) = delete;
  SessionKeeper& operator=(const SessionKeeper&) = delete;

  // A session ended by `DELETE target` on `server`, known by `ticket`.
  void Opened(std::uint64_t ticket, const cdp::Endpoint& server, const std::string& target);
  // Its owner deleted it.
  void Ended(std::uint64_t ticket);

  // Closes the pipe as the process's end would, and waits for the keeper to
  // end; its exit status, or -1.
  int CloseAndWait();
  [[nodiscard]] pid_t pid() const { return pid_; }

  struct Key {
    explicit Key() = default;
  };
  SessionKeeper(Key, util::Fd pipe, pid_t pid) : pipe_(std::move(pipe)), pid_(pid) {}

 private:
  void Tell(const std::string& line);

  util::Fd pipe_;
  pid_t pid_;
};

}  // namespace browser::webdriver
