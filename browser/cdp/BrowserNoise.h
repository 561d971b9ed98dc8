// What Chromium says on every start on a machine without a desktop session:
// no D-Bus, no Bluetooth daemon, no video acceleration. None of it ever
// explains why the browser failed, and at every start it fills the few
// kilobytes of its last output that an error message can show, pushing out
// the line that does explain it.
#pragma once

#include <string_view>

namespace browser::cdp {

// True for a line of the browser's stderr (without its line end) that never
// explains a failure.
bool IsBrowserNoise(std::string_view line);

}  // namespace browser::cdp
