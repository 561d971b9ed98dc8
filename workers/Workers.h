// The browsers of a parallel run: one per worker, each in a browser context
// of its own (own cookies, own login, own pop-up gate). Without an endpoint
// the contexts live in one local browser; with several endpoints the workers
// are dealt over them in turn; with a WebDriver server each worker borrows a
// browser session for the run. An endpoint that cannot be reached is told
// once and its workers go to the others.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/BrowserHost.h"
#include "browser/webdriver/WebDriverSession.h"
#include "settings/Options.h"

namespace run {

struct WorkerBrowser {
  // Declared first, so that it is deleted after the browser it lends.
  std::unique_ptr<browser::webdriver::WebDriverSession> session;
  std::unique_ptr<browser::BrowserHost> host;
  std::string where;  // "local", or the endpoint or server, redacted
};

// Why --browsers cannot be had with the other options; nothing when it can.
// It spreads the workers over browsers of our own; a server's browsers are
// what they are.
std::optional<std::string> BrowsersProblem(const RunOptions& options);

// Starts `count` browsers for the workers, however many can be had; each
// failure is told on `err`, the last one also in `lastError`. Empty when none
// could.
using ContextsFactory = std::function<std::vector<std::unique_ptr<browser::BrowserHost>>(
    const browser::BrowserRequest&, int count, std::string& error)>;
std::vector<WorkerBrowser> StartWorkerBrowsers(const RunOptions& options, int count,
                                               const browser::BrowserFactory& startBrowser,
                                               const ContextsFactory& startContexts,
                                               std::ostream& err, std::string& lastError);

}  // namespace run
