// The Chromium binding as the programs start it: a browser of our own, or
// one elsewhere when the request names an endpoint.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browser/BrowserHost.h"

namespace browser::cdp {

// Null with `error` set, for the operator, when the browser could not start.
std::unique_ptr<BrowserHost> StartChromium(const BrowserRequest& request, std::string& error);

// `count` hosts, each a page in a browser context of its own (own cookies,
// logins and pop-up decisions). Without an endpoint they share one browser of
// ours and its one pipe: the browser and its profile live until the last
// host is destroyed, destroying a host closes its page and disposes of its
// context only, and a browser that dies is reported by every host once. Give
// each host its own event pump: they share one EventSource. With an
// endpoint, each host has a connection of its own. A count of 1 without an
// endpoint is StartChromium's page in the default context. All hosts or
// none: empty with `error` set, for the operator.
std::vector<std::unique_ptr<BrowserHost>> StartChromiumContexts(const BrowserRequest& request,
                                                                int count, std::string& error);

}  // namespace browser::cdp
