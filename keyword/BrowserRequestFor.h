// What a run asks of a browser it starts or connects to, from its options.
#pragma once

#include <cstddef>
#include <string>

#include "browser/BrowserHost.h"
#include "settings/Options.h"

namespace run {

// `endpoint`: the browser to connect to (ws://… or http://host:port); empty
// starts one of our own.
inline browser::BrowserRequest BrowserRequestFor(const RunOptions& options, std::string endpoint) {
  return browser::BrowserRequest{options.browser.string(), options.viewportWidth,
                                 options.viewportHeight, std::move(endpoint),
                                 static_cast<std::size_t>(options.maxMessageMb) << 20};
}

}  // namespace run
