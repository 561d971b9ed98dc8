#include "workers/Workers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <ostream>
#include <system_error>

#include "browser/cdp/Endpoint.h"
#include "browser/cdp/HttpExchange.h"
#include "keyword/BrowserRequestFor.h"

namespace run {
namespace {

using browser::webdriver::WebDriverSession;

// A session that comes after its request was given up is deleted within the
// time the run's exit waits for the requests' threads.
constexpr std::chrono::milliseconds kLateEnd{ComingBrowsers::kGiveUpWait * 2 / 3};

// Each endpoint's share of `count` workers when they are dealt over
// `endpoints` in turn.
std::vector<int> Shares(int count, std::size_t endpoints) {
  std::vector<int> shares(endpoints, 0);
  for (int i = 0; i < count && endpoints > 0; ++i) shares[i % endpoints]++;
  return shares;
}

// The workers of each browser taken in turn: the first of each, then the
// second of each ...
std::vector<WorkerBrowser> Interleaved(std::vector<std::vector<WorkerBrowser>> started) {
  std::vector<WorkerBrowser> browsers;
  for (std::size_t round = 0, added = 1; added > 0; ++round) {
    added = 0;
    for (auto& here : started) {
      if (round < here.size()) {
        browsers.push_back(std::move(here[round]));
        added++;
      }
    }
  }
  return browsers;
}

// `share` browsers of one endpoint: contexts of one connection, or single
// browsers one after the other where only those can be had.
std::vector<std::unique_ptr<browser::BrowserHost>> EndpointBrowsers(
    const RunOptions& options, const std::string& endpoint, int share,
    const browser::BrowserFactory& startBrowser, const ContextsFactory& startContexts,
    std::string& error) {
  if (startContexts) return startContexts(BrowserRequestFor(options, endpoint), share, error);
  std::vector<std::unique_ptr<browser::BrowserHost>> hosts;
  for (int i = 0; i < share && error.empty(); ++i) {
    if (auto host = startBrowser(BrowserRequestFor(options, endpoint), error))
      hosts.push_back(std::move(host));
  }
  return hosts;
}

std::vector<WorkerBrowser> OverEndpoints(const RunOptions& options, int count,
                                         const browser::BrowserFactory& startBrowser,
                                         const ContextsFactory& startContexts, std::ostream& err,
                                         std::string& lastError) {
  const std::vector<std::string>& endpoints = options.browserEndpoints;
  std::vector<std::vector<WorkerBrowser>> started(endpoints.size());
  std::vector<std::size_t> round(endpoints.size());
  for (std::size_t e = 0; e < endpoints.size(); ++e) round[e] = e;
  std::vector<bool> dead(endpoints.size(), false);
  int left = count;
  while (left > 0 && !round.empty()) {
    // Dealt in turn over the endpoints of this round, all connected side by
    // side, each on a thread of its own that touches nothing but its own
    // endpoint's share, error and hosts (its future); told and counted here,
    // in the endpoints' order.
    const std::vector<int> shares = Shares(left, round.size());
    struct Attempt {
      std::vector<std::unique_ptr<browser::BrowserHost>> hosts;
      std::string error;
    };
    std::vector<std::future<Attempt>> attempts;
    for (std::size_t k = 0; k < round.size(); ++k) {
      attempts.push_back(
          std::async(std::launch::async, [&, endpoint = endpoints[round[k]], share = shares[k]] {
            Attempt attempt;
            if (share > 0) {
              attempt.hosts = EndpointBrowsers(options, endpoint, share, startBrowser,
                                               startContexts, attempt.error);
            }
            return attempt;
          }));
    }
    bool died = false;
    for (std::size_t k = 0; k < round.size(); ++k) {
      Attempt attempt = attempts[k].get();
      const std::size_t e = round[k];
      if (shares[k] == 0) continue;
      const std::string shown = browser::cdp::RedactEndpoint(endpoints[e]);
      if (attempt.hosts.empty()) {
        lastError = attempt.error;
        err << "harvester: " << attempt.error << "\n"
            << "  the workers of " << shown << " go to the other browsers\n";
        dead[e] = died = true;
        continue;
      }
      for (auto& host : attempt.hosts) started[e].push_back({nullptr, std::move(host), shown});
      left -= static_cast<int>(attempt.hosts.size());
    }
    if (!died) break;
    // The workers of the endpoints found dead go to the others, dealt
    // afresh: the workers of one browser share one connection to it (two
    // that each auto-attach with a pause would hold up each other's
    // pop-ups), so the live ones are connected again with their new shares.
    round.clear();
    for (std::size_t e = 0; e < endpoints.size(); ++e) {
      started[e].clear();
      if (!dead[e]) round.push_back(e);
    }
    left = count;
  }
  // Interleaved, so that the first keywords go to different browsers.
  return Interleaved(std::move(started));
}

WorkerBrowsers Borrowed(const RunOptions& options, int count,
                        const browser::BrowserFactory& startBrowser, std::ostream& err,
                        std::string& lastError) {
  WorkerBrowsers browsers;
  browsers.coming =
      std::make_unique<ComingBrowsers>(options.webdriver, count, BrowserRequestFor(options, {}),
                                       startBrowser, WebDriverSession::kCreateTimeout);
  for (ComingBrowsers::Came& came : browsers.coming->TakeFirst()) {
    if (came.browser) {
      browsers.ready.push_back(std::move(*came.browser));
    } else {
      err << "harvester: " << came.said << "\n";
      lastError = came.error;
    }
  }
  if (browsers.coming->outstanding() == 0) browsers.coming.reset();
  return browsers;
}

}  // namespace

// What the requests' threads and the run's thread share. Every member is
// read and written under `mutex` only, except `cancels`, which is filled
// before any thread starts and never changed after (each ExchangeCancel
// guards itself).
struct ComingBrowsers::Shared {
  std::mutex mutex;
  std::condition_variable changed;  // a request has ended
  std::deque<Came> ended;           // not taken, nor handed on yet
  Taker take;                       // once set, each end goes straight to it
  bool givenUp = false;
  int running = 0;             // requests not ended
  std::vector<bool> finished;  // by request: its thread has nothing left to do
  std::vector<std::unique_ptr<browser::cdp::ExchangeCancel>> cancels;
};

ComingBrowsers::ComingBrowsers(const std::string& serverUrl, int count,
                               browser::BrowserRequest request,
                               browser::BrowserFactory startBrowser, std::chrono::milliseconds wait,
                               browser::webdriver::OpenSessions* registry)
    : shared_(std::make_shared<Shared>()), count_(std::max(count, 0)) {
  shared_->running = count_;
  shared_->finished.assign(count_, false);
  for (int i = 0; i < count_; ++i) {
    shared_->cancels.push_back(std::make_unique<browser::cdp::ExchangeCancel>());
  }
  threads_.reserve(count_);
  for (std::size_t slot = 0; slot < static_cast<std::size_t>(count_); ++slot) {
    try {
      threads_.emplace_back(&ComingBrowsers::Ask, shared_, slot, serverUrl, request, startBrowser,
                            wait, registry);
    } catch (const std::system_error& error) {
      Came came;
      came.error =
          std::string("no thread to ask the WebDriver server for a browser: ") + error.what();
      came.said = "a worker got no browser: " + came.error;
      std::lock_guard lock(shared_->mutex);
      shared_->ended.push_back(std::move(came));
      shared_->running--;
      shared_->finished[slot] = true;
      threads_.emplace_back();  // keeps each thread at its request's place
    }
  }
}

ComingBrowsers::~ComingBrowsers() {
  GiveUp();
  std::vector<bool> finished;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, kGiveUpWait, [&] { return shared_->running == 0; });
    finished = shared_->finished;
  }
  for (std::size_t slot = 0; slot < threads_.size(); ++slot) {
    if (!threads_[slot].joinable()) continue;
    // One still under way (a name look-up that hangs, a connection to the
    // browser that takes its time) keeps what it uses through `shared_`.
    if (finished[slot]) {
      threads_[slot].join();
    } else {
      threads_[slot].detach();
    }
  }
}

void ComingBrowsers::Ask(std::shared_ptr<Shared> shared, std::size_t slot, std::string serverUrl,
                         browser::BrowserRequest request, browser::BrowserFactory startBrowser,
                         std::chrono::milliseconds wait,
                         browser::webdriver::OpenSessions* registry) {
  browser::cdp::ExchangeCancel& cancel = *shared->cancels[slot];
  browser::webdriver::SessionOptions options;
  options.registry = registry;
  options.cancel = &cancel;
  WebDriverSession::Created created = WebDriverSession::Create(serverUrl, wait, options);
  Came came;
  if (!created.session) {
    came.error = created.error;
    came.said = "a worker got no browser: " + created.error;
  } else if (!cancel.cancelled()) {
    WorkerBrowser worker;
    worker.where = created.session->server();
    request.endpoint = created.session->devToolsUrl();
    std::string error;
    worker.host = startBrowser(request, error);
    if (worker.host) {
      worker.session = std::move(created.session);
      came.browser = std::move(worker);
    } else {
      came.error = error;
      came.said =
          "a worker could not use the browser the server " + worker.where + " lent it: " + error;
      // its session goes with `created`, below
    }
  }
  {
    std::lock_guard lock(shared->mutex);
    if (!shared->givenUp) {
      if (shared->take) {
        shared->take(std::move(came));
      } else {
        shared->ended.push_back(std::move(came));
      }
      shared->running--;
      shared->finished[slot] = true;
      shared->changed.notify_all();
      return;
    }
  }
  // Given up meanwhile: what came goes here, its session deleted at once
  // rather than left on the server.
  std::unique_ptr<WebDriverSession> session = std::move(created.session);
  if (came.browser) {
    came.browser->host.reset();
    session = std::move(came.browser->session);
    came.browser.reset();
  }
  if (session) (void)session->End(kLateEnd);
  std::lock_guard lock(shared->mutex);
  shared->running--;
  shared->finished[slot] = true;
  shared->changed.notify_all();
}

std::vector<ComingBrowsers::Came> ComingBrowsers::TakeFirst() {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [&] {
    return shared_->running == 0 ||
           std::any_of(shared_->ended.begin(), shared_->ended.end(),
                       [](const Came& came) { return came.browser.has_value(); });
  });
  std::vector<Came> first;
  for (Came& came : shared_->ended) first.push_back(std::move(came));
  shared_->ended.clear();
  taken_ += static_cast<int>(first.size());
  return first;
}

int ComingBrowsers::outstanding() const {
  return count_ - taken_;
}

int ComingBrowsers::HandTo(Taker take) {
  std::lock_guard lock(shared_->mutex);
  for (Came& came : shared_->ended) take(std::move(came));
  shared_->ended.clear();
  shared_->take = std::move(take);
  return count_ - taken_;
}

int ComingBrowsers::GiveUp() {
  std::deque<Came> dropped;
  int out = 0;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->givenUp) return 0;
    shared_->givenUp = true;
    shared_->take = nullptr;
    out = shared_->running;
    dropped.swap(shared_->ended);
  }
  for (auto& cancel : shared_->cancels) cancel->Cancel();
  // Ended, but never taken by the run.
  for (Came& came : dropped) {
    if (!came.browser) continue;
    came.browser->host.reset();
    (void)came.browser->session->End(kLateEnd);
  }
  return out;
}

std::optional<std::string> BrowsersProblem(const RunOptions& options) {
  if (options.browsers <= 1) return std::nullopt;
  if (!options.webdriver.empty() || !options.browserEndpoints.empty()) {
    return "--browsers spreads the workers over browsers of our own; with --browser-endpoint or "
           "--webdriver the browsers are the server's: leave --browsers out";
  }
  return std::nullopt;
}

WorkerBrowsers StartWorkerBrowsers(const RunOptions& options, int count,
                                   const browser::BrowserFactory& startBrowser,
                                   const ContextsFactory& startContexts, std::ostream& err,
                                   std::string& lastError) {
  if (!options.webdriver.empty()) return Borrowed(options, count, startBrowser, err, lastError);
  if (!options.browserEndpoints.empty()) {
    return {OverEndpoints(options, count, startBrowser, startContexts, err, lastError), nullptr};
  }
  const int locals = std::min(options.browsers, count);
  if (startContexts && locals > 1) {
    // Dealt in turn, so that the first keywords go to different browsers.
    std::vector<std::vector<WorkerBrowser>> started;
    const std::vector<int> shares = Shares(count, static_cast<std::size_t>(locals));
    for (int b = 0; b < locals; ++b) {
      std::string failed;
      std::vector<WorkerBrowser> here;
      for (auto& host : startContexts(BrowserRequestFor(options, {}), shares[b], failed)) {
        here.push_back(WorkerBrowser{nullptr, std::move(host), "local " + std::to_string(b + 1)});
      }
      if (here.empty()) {
        err << "harvester: local browser " << b + 1 << ": " << failed << "\n";
        lastError = failed;
      }
      started.push_back(std::move(here));
    }
    return {Interleaved(std::move(started)), nullptr};
  }
  std::vector<WorkerBrowser> browsers;
  std::string error;
  if (startContexts) {
    for (auto& host : startContexts(BrowserRequestFor(options, {}), count, error)) {
      browsers.push_back(WorkerBrowser{nullptr, std::move(host), "local"});
    }
  } else {
    // One browser each: what a factory of single browsers can do.
    for (int i = 0; i < count && error.empty(); ++i) {
      if (auto host = startBrowser(BrowserRequestFor(options, {}), error)) {
        browsers.push_back(WorkerBrowser{nullptr, std::move(host), "local"});
      }
    }
  }
  if (!error.empty()) {
    err << "harvester: " << error << "\n";
    lastError = error;
  }
  return {std::move(browsers), nullptr};
}

}  // namespace run
