// The end of a browser's process group: the browser and every helper it
// started (its zygotes, its network service, its renderers), which share the
// group the browser leads. A helper outlives the browser by a second or more
// when nobody ends it: it notices its parent's end only when it next looks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace browser::cdp {

// Makes this process the one its descendants' orphans are handed to, instead
// of init: a helper of a browser that ended first then comes to us, and can be
// reaped with the rest of the group instead of whenever init gets to it.
// False when the system refused.
bool AdoptOrphans();

// Kills every process of `group` and waits, up to `timeout`, until nothing of
// the group is left: none running and none waiting to be reaped. Those of them
// that are our children (the leader, and the orphans that came to us) are
// reaped here, and `reaped` hears of each with its wait status. True once the
// group is empty; false when something of it was still there at the time-out.
bool EndProcessGroup(pid_t group, std::chrono::milliseconds timeout,
                     const std::function<void(pid_t, int)>& reaped = nullptr);

}  // namespace browser::cdp
