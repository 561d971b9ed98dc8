// What a keyword's runner drives: the form, and what the loop around it has
// pending. The unattended run gives it a form without a window
// (WindowlessForm); the window gives it its own form and loop, so that a
// search started by its buttons is the same search as one of `harvester run`.
#pragma once

#include <functional>
#include <string>

#include "form/Tmain.h"

namespace run {

class Desk {
 public:
  virtual ~Desk() = default;

  virtual TForm1& form() = 0;
  // The operator types into the keyword box (UTF-8).
  virtual void TypeKeyword(const std::string& keyword) = 0;
  // Errors the form's handlers raised so far (each shown once).
  [[nodiscard]] virtual int errors() const = 0;
  // The last of them (UTF-8); empty while there was none.
  [[nodiscard]] virtual const std::string& lastError() const = 0;
  // Nothing pending on the form's side: no tick, no posted message, no
  // browser event waiting to be handled.
  [[nodiscard]] virtual bool idle() const = 0;
  // Browser events read but not handled yet.
  [[nodiscard]] virtual bool eventsPending() const = 0;
  // No tick, no posted message: idle but for browser events, if any.
  [[nodiscard]] virtual bool idleButForEvents() const = 0;
  // Called after each browser event the loop has handled.
  virtual void OnEventHandled(std::function<void()> handled) = 0;
};

}  // namespace run
