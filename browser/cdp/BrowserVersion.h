// The version a Chromium binary reports of itself, for `harvester --version`.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace browser::cdp {

// The first line `binary --version` prints ("Chromium 156.0.8078.149").
// Nothing when it did not answer within `limit` (it is killed then, with
// whatever it started) or could not be started.
std::optional<std::string> AskBrowserVersion(const std::string& binary,
                                             std::chrono::milliseconds limit);

}  // namespace browser::cdp
