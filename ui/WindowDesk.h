// The window's form and loop as the keyword's runner drives them: the same
// runner as `harvester run`'s, on the form the window's buttons and live
// view belong to.
#pragma once

#include <QLineEdit>

#include "keyword/Desk.h"
#include "loop/QtLoop.h"
#include "ui/QtComponents.h"

namespace ui {

class WindowDesk final : public run::Desk {
 public:
  // Everything given must outlive the desk; `pump` is that of the browser
  // the runner drives.
  WindowDesk(TForm1& form, QLineEdit& keywordBox, const QtTimer& timer,
             const QtMessageQueue& messages, const QueuedErrorBox& errors, BrowserEventPump& pump)
      : form_(form),
        keywordBox_(keywordBox),
        timer_(timer),
        messages_(messages),
        errors_(errors),
        pump_(pump) {}

  TForm1& form() override { return form_; }
  // What the operator typed there already, unless the keyword is another.
  void TypeKeyword(const std::string& keyword) override;
  [[nodiscard]] int errors() const override { return errors_.reported(); }
  [[nodiscard]] const std::string& lastError() const override { return errors_.last(); }
  [[nodiscard]] bool idle() const override { return idleButForEvents() && !pump_.busy(); }
  [[nodiscard]] bool eventsPending() const override { return pump_.busy(); }
  [[nodiscard]] bool idleButForEvents() const override {
    return !timer_.Enabled() && messages_.pending() == 0;
  }
  void OnEventHandled(std::function<void()> handled) override {
    pump_.afterDispatch = std::move(handled);
  }

 private:
  TForm1& form_;
  QLineEdit& keywordBox_;
  const QtTimer& timer_;
  const QtMessageQueue& messages_;
  const QueuedErrorBox& errors_;
  BrowserEventPump& pump_;
};

}  // namespace ui
