// The Chromium binding as the programs start it: a browser of our own, or
// one elsewhere when the request names an endpoint.
#pragma once

#include <memory>
#include <string>

#include "browser/BrowserHost.h"

namespace browser::cdp {

// Null with `error` set, for the operator, when the browser could not start.
std::unique_ptr<BrowserHost> StartChromium(const BrowserRequest& request, std::string& error);

}  // namespace browser::cdp
