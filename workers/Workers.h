// The browsers of a parallel run: one per worker, each in a browser context
// of its own (own cookies, own login, own pop-up gate). Without an endpoint
// the contexts live in one local browser; with several endpoints the workers
// are dealt over them in turn, the endpoints connected side by side; with a
// WebDriver server each worker borrows a browser session for the run, all
// asked for side by side. An endpoint that cannot be reached is told once and
// its workers go to the others.
//
// A WebDriver server may queue a session until one of its slots is free (a
// Selenium Grid queues beyond its --max-sessions): the run starts with the
// sessions granted first, and each one granted later joins it as a new
// worker (ComingBrowsers).
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

// Browsers asked of a WebDriver server, each request on a thread of its
// own: a session, then our connection to its browser. Each request ends once,
// with a browser or given up (refused, or no answer within the wait), and
// that end is handed on whole, as a message: what the requests' threads and
// the run's share is behind one mutex, said below, and nothing else.
class ComingBrowsers {
 public:
  // How long the threads of requests given up at the run's end may hold up
  // its exit: a session granted just then is deleted on its own thread, and
  // one that outlives this is left to the session keeper (SessionKeeper.h).
  static constexpr std::chrono::milliseconds kGiveUpWait{3000};

  struct Came {
    std::optional<WorkerBrowser> browser;
    std::string error;  // without a browser: what went wrong
    std::string said;   // without a browser: the line for the operator
  };
  using Taker = std::function<void(Came)>;

  // `count` requests to `serverUrl`, each waiting up to `wait` for its
  // session; a session's browser is started with `startBrowser` from
  // `request` and the session's DevTools address. `registry`: as in
  // browser::webdriver::SessionOptions.
  ComingBrowsers(const std::string& serverUrl, int count, browser::BrowserRequest request,
                 browser::BrowserFactory startBrowser, std::chrono::milliseconds wait,
                 browser::webdriver::OpenSessions* registry = nullptr);
  // GiveUp(), then up to kGiveUpWait for the requests' threads.
  ~ComingBrowsers();
  ComingBrowsers(const ComingBrowsers&) = delete;
  ComingBrowsers& operator=(const ComingBrowsers&) = delete;

  // Waits until a request has ended with a browser, or every one has ended;
  // the ends so far, in the order they came.
  std::vector<Came> TakeFirst();
  // The requests whose end has not been taken.
  [[nodiscard]] int outstanding() const;
  // Every end not taken yet goes to `take`: those already in, here and now;
  // the others on the thread of their request, as they come. `take` must
  // only pass it on (it runs under the mutex). Returns how many will come.
  int HandTo(Taker take);
  // Gives up every request still out: its connection is closed (a Grid drops
  // it from its queue), nothing more is handed on, and a session that comes
  // all the same is deleted on its request's thread. Returns how many
  // requests were still out; only the first call gives any up.
  int GiveUp();

 private:
  struct Shared;
  static void Ask(std::shared_ptr<Shared> shared, std::size_t slot, std::string serverUrl,
                  browser::BrowserRequest request, browser::BrowserFactory startBrowser,
                  std::chrono::milliseconds wait, browser::webdriver::OpenSessions* registry);

  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
  int count_ = 0;
  int taken_ = 0;  // ends handed out by TakeFirst
};

// The workers' browsers as the run starts: those in hand, and those still
// asked for (null when none is).
struct WorkerBrowsers {
  std::vector<WorkerBrowser> ready;
  std::unique_ptr<ComingBrowsers> coming;
};

// Starts `count` browsers for the workers, however many can be had; each
// failure is told on `err`, the last one also in `lastError`. None ready, and
// none coming, when none could. With a WebDriver server it returns once the
// first session's browser is in hand (or every request has failed); the
// others come later.
using ContextsFactory = std::function<std::vector<std::unique_ptr<browser::BrowserHost>>(
    const browser::BrowserRequest&, int count, std::string& error)>;
WorkerBrowsers StartWorkerBrowsers(const RunOptions& options, int count,
                                   const browser::BrowserFactory& startBrowser,
                                   const ContextsFactory& startContexts, std::ostream& err,
                                   std::string& lastError);

}  // namespace run
