/*
 * Gets browser hosts for up to `count` workers from one of three sources: a WebDriver server if
 * one is set, else the given endpoints, else local browsers. Failures are written to `err` and the
 * browsers already obtained are kept, so the result can be shorter than `count`, even empty, and
 * the caller has to go by its size.
 */
#include "run/Workers.h"

#include <ostream>

#include "browser/cdp/Endpoint.h"

namespace run {
namespace {

browser::BrowserRequest Request(const RunOptions& options, std::string endpoint) {
  // The message limit goes from MB to bytes: 64 << 20 is 67108864. The cast comes before the
  // shift, which in a 32-bit int would overflow from 2048 MB on.
  return browser::BrowserRequest{options.browser.string(), options.viewportWidth,
                                 options.viewportHeight, std::move(endpoint),
                                 static_cast<std::size_t>(options.maxMessageMb) << 20};
}

std::vector<WorkerBrowser> Borrowed(const RunOptions& options, int count,
                                    const browser::BrowserFactory& startBrowser,
                                    std::ostream& err) {
  std::vector<WorkerBrowser> browsers;
  for (int i = 0; i < count; ++i) {
    auto created = browser::webdriver::WebDriverSession::Create(options.webdriver);
    if (!created.session) {
      err << "harvester: worker " << i + 1 << " got no browser: " << created.error << "\n";
      continue;
    }
    WorkerBrowser worker;
    worker.where = created.session->server();
    std::string error;
    worker.host = startBrowser(Request(options, created.session->devToolsUrl()), error);
    if (!worker.host) {
      err << "harvester: worker " << i + 1 << " could not use the browser the server "
          << worker.where << " lent it: " << error << "\n";
      continue;  // the session goes with `created`
    }
    // Kept with the host; left in `created`, the session would go at the end of this pass.
    worker.session = std::move(created.session);
    browsers.push_back(std::move(worker));
  }
  return browsers;
}

std::vector<WorkerBrowser> OverEndpoints(const RunOptions& options, int count,
                                         const browser::BrowserFactory& startBrowser,
                                         std::ostream& err) {
  const std::vector<std::string>& endpoints = options.browserEndpoints;
  // Shared by the turns of all workers, so a dead endpoint is tried and reported once.
  std::vector<bool> dead(endpoints.size(), false);
  std::vector<WorkerBrowser> browsers;
  std::size_t next = 0;
  for (int i = 0; i < count; ++i) {
    // Dealt in turn, passing over the endpoints found dead.
    for (std::size_t tried = 0; tried < endpoints.size(); ++tried, ++next) {
      // With A and B given and B dead, worker 1 gets A; worker 2 tries B, then wraps round to A.
      // `tried` ends the search after one round, when none is left.
      const std::size_t e = next % endpoints.size();
      if (dead[e]) continue;
      std::string error;
      auto host = startBrowser(Request(options, endpoints[e]), error);
      if (!host) {
        dead[e] = true;
        err << "harvester: " << error << "\n"
            << "  the workers of " << browser::cdp::RedactEndpoint(endpoints[e])
            << " go to the other browsers\n";
        continue;
      }
      browsers.push_back(
          WorkerBrowser{nullptr, std::move(host), browser::cdp::RedactEndpoint(endpoints[e])});
      // The break skips the loop's own step; without this one the next worker would start at the
      // endpoint just used.
      ++next;
      break;
    }
  }
  return browsers;
}

}  // namespace

std::vector<WorkerBrowser> StartWorkerBrowsers(const RunOptions& options, int count,
                                               const browser::BrowserFactory& startBrowser,
                                               const ContextsFactory& startContexts,
                                               std::ostream& err) {
  if (!options.webdriver.empty()) return Borrowed(options, count, startBrowser, err);
  if (!options.browserEndpoints.empty()) return OverEndpoints(options, count, startBrowser, err);
  std::vector<WorkerBrowser> browsers;
  std::string error;
  if (startContexts) {
    // One call asks for all the contexts. Hosts it returns are used even when it also sets
    // `error`, which is printed below.
    for (auto& host : startContexts(Request(options, {}), count, error)) {
      browsers.push_back(WorkerBrowser{nullptr, std::move(host), "local"});
    }
  } else {
    // One browser each: what a factory of single browsers can do.
    for (int i = 0; i < count && error.empty(); ++i) {
      // The loop ends at the first error, and the browsers started until then are kept.
      if (auto host = startBrowser(Request(options, {}), error)) {
        browsers.push_back(WorkerBrowser{nullptr, std::move(host), "local"});
      }
    }
  }
  if (!error.empty()) err << "harvester: " << error << "\n";
  return browsers;
}

}  // namespace run
