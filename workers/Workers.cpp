#include "workers/Workers.h"

#include <algorithm>
#include <ostream>

#include "browser/cdp/Endpoint.h"

namespace run {
namespace {

browser::BrowserRequest Request(const RunOptions& options, std::string endpoint) {
  return browser::BrowserRequest{options.browser.string(), options.viewportWidth,
                                 options.viewportHeight, std::move(endpoint),
                                 static_cast<std::size_t>(options.maxMessageMb) << 20};
}

std::vector<WorkerBrowser> Borrowed(const RunOptions& options, int count,
                                    const browser::BrowserFactory& startBrowser, std::ostream& err,
                                    std::string& lastError) {
  std::vector<WorkerBrowser> browsers;
  for (int i = 0; i < count; ++i) {
    auto created = browser::webdriver::WebDriverSession::Create(options.webdriver);
    if (!created.session) {
      err << "harvester: worker " << i + 1 << " got no browser: " << created.error << "\n";
      lastError = created.error;
      continue;
    }
    WorkerBrowser worker;
    worker.where = created.session->server();
    std::string error;
    worker.host = startBrowser(Request(options, created.session->devToolsUrl()), error);
    if (!worker.host) {
      err << "harvester: worker " << i + 1 << " could not use the browser the server "
          << worker.where << " lent it: " << error << "\n";
      lastError = error;
      continue;  // the session goes with `created`
    }
    worker.session = std::move(created.session);
    browsers.push_back(std::move(worker));
  }
  return browsers;
}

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

std::vector<WorkerBrowser> OverEndpoints(const RunOptions& options, int count,
                                         const browser::BrowserFactory& startBrowser,
                                         const ContextsFactory& startContexts, std::ostream& err,
                                         std::string& lastError) {
  std::vector<std::string> live = options.browserEndpoints;
  std::vector<std::vector<WorkerBrowser>> started;
  int left = count;
  while (left > 0 && !live.empty()) {
    // Dealt in turn over the endpoints not tried yet; the workers of one
    // found dead go to the others.
    const int share = Shares(left, live.size()).front();
    const std::string endpoint = live.front();
    live.erase(live.begin());
    const std::string shown = browser::cdp::RedactEndpoint(endpoint);
    std::string error;
    std::vector<std::unique_ptr<browser::BrowserHost>> hosts;
    if (startContexts) {
      hosts = startContexts(Request(options, endpoint), share, error);
    } else {
      for (int i = 0; i < share && error.empty(); ++i) {
        if (auto host = startBrowser(Request(options, endpoint), error))
          hosts.push_back(std::move(host));
      }
    }
    if (hosts.empty()) {
      lastError = error;
      err << "harvester: " << error << "\n"
          << "  the workers of " << shown << " go to the other browsers\n";
      continue;
    }
    std::vector<WorkerBrowser> here;
    for (auto& host : hosts) here.push_back(WorkerBrowser{nullptr, std::move(host), shown});
    left -= static_cast<int>(here.size());
    started.push_back(std::move(here));
  }
  // Interleaved, so that the first keywords go to different browsers.
  return Interleaved(std::move(started));
}

}  // namespace

std::optional<std::string> BrowsersProblem(const RunOptions& options) {
  if (options.browsers <= 1) return std::nullopt;
  if (!options.webdriver.empty() || !options.browserEndpoints.empty()) {
    return "--browsers spreads the workers over browsers of our own; with --browser-endpoint or "
           "--webdriver the browsers are the server's: leave --browsers out";
  }
  return std::nullopt;
}

std::vector<WorkerBrowser> StartWorkerBrowsers(const RunOptions& options, int count,
                                               const browser::BrowserFactory& startBrowser,
                                               const ContextsFactory& startContexts,
                                               std::ostream& err, std::string& lastError) {
  if (!options.webdriver.empty()) return Borrowed(options, count, startBrowser, err, lastError);
  if (!options.browserEndpoints.empty()) {
    return OverEndpoints(options, count, startBrowser, startContexts, err, lastError);
  }
  const int locals = std::min(options.browsers, count);
  if (startContexts && locals > 1) {
    // Dealt in turn, so that the first keywords go to different browsers.
    std::vector<std::vector<WorkerBrowser>> started;
    const std::vector<int> shares = Shares(count, static_cast<std::size_t>(locals));
    for (int b = 0; b < locals; ++b) {
      std::string failed;
      std::vector<WorkerBrowser> here;
      for (auto& host : startContexts(Request(options, {}), shares[b], failed)) {
        here.push_back(WorkerBrowser{nullptr, std::move(host), "local " + std::to_string(b + 1)});
      }
      if (here.empty()) {
        err << "harvester: local browser " << b + 1 << ": " << failed << "\n";
        lastError = failed;
      }
      started.push_back(std::move(here));
    }
    return Interleaved(std::move(started));
  }
  std::vector<WorkerBrowser> browsers;
  std::string error;
  if (startContexts) {
    for (auto& host : startContexts(Request(options, {}), count, error)) {
      browsers.push_back(WorkerBrowser{nullptr, std::move(host), "local"});
    }
  } else {
    // One browser each: what a factory of single browsers can do.
    for (int i = 0; i < count && error.empty(); ++i) {
      if (auto host = startBrowser(Request(options, {}), error)) {
        browsers.push_back(WorkerBrowser{nullptr, std::move(host), "local"});
      }
    }
  }
  if (!error.empty()) {
    err << "harvester: " << error << "\n";
    lastError = error;
  }
  return browsers;
}

}  // namespace run
