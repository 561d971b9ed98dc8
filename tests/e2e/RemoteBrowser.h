// A browser the test starts for a run to work in, standing for a browser on
// another machine (a grid node, a hosted browser).
#pragma once

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "browser/cdp/Connection.h"
#include "browser/cdp/Launcher.h"

namespace harvester_e2e {

using browser::cdp::BrowserProcess;
using browser::cdp::Connection;

// A Chromium with a DevTools port besides its pipe: the port is what the runs
// use; the pipe is the test's own connection for looking at what they left.
// Killed, and its profile removed, with the fixture.
class RemoteBrowser {
 public:
  RemoteBrowser() {
    auto launched = BrowserProcess::Launch(
        {"", {"--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0"}});
    if (!launched.process) {
      error_ = launched.error;
      return;
    }
    process_ = std::move(launched.process);
    connection_ = std::make_unique<Connection>(process_->TakeTransport());
    // The port is written once the browser listens; the first call answered
    // means it is up, and the file follows at once.
    if (!connection_->Call("Browser.getVersion")) {
      error_ = "the browser did not answer: " + process_->StderrTail();
      return;
    }
    const auto file = std::filesystem::path(process_->profileDir()) / "DevToolsActivePort";
    for (int i = 0; i < 100 && port_.empty(); ++i) {
      std::ifstream in(file);
      std::getline(in, port_);
      if (port_.empty()) connection_->Call("Browser.getVersion");  // a round trip, not a sleep
    }
    if (port_.empty()) error_ = "the browser wrote no DevToolsActivePort";
  }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] const std::string& port() const { return port_; }
  Connection& connection() { return *connection_; }
  // Ends it as a machine that goes away would: at once, saying nothing.
  void Kill() { ::kill(-process_->pid(), SIGKILL); }

 private:
  std::unique_ptr<BrowserProcess> process_;
  std::unique_ptr<Connection> connection_;
  std::string port_;
  std::string error_;
};

}  // namespace harvester_e2e
