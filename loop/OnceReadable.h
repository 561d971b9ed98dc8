// A stop signal's wake descriptor watched from a Qt loop: the first signal
// is acted on once, on the loop's own thread; a second one is the signal
// handler's to act on at once, not the loop's.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace ui {

// Calls `then` on the calling thread's loop the first time `fd` is readable,
// and never again. Watching ends with the returned notifier.
std::unique_ptr<QSocketNotifier> OnceReadable(int fd, std::function<void()> then);

}  // namespace ui
