/*
 * Wraps a descriptor in a Qt read notifier that calls back at its first activation.
 */
#include "loop/OnceReadable.h"

namespace ui {

std::unique_ptr<QSocketNotifier> OnceReadable(int fd, std::function<void()> then) {
  auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                   [watch = notifier.get(), then = std::move(then)] {
                     // A descriptor left unread stays readable and would activate the notifier
                     // again.
                     watch->setEnabled(false);
                     then();
                   });
  return notifier;
}

}  // namespace ui
