// TForm1 without a window, as the unattended run drives it: the log pane
// kept quiet or echoed (--verbose), no progress bar, a keyword box the run
// types into, errors printed instead of shown in a box, and Qt's loop for
// the timer, the posted messages and the browser's events.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "browser/BrowserHost.h"
#include "form/Tmain.h"
#include "keyword/Desk.h"
#include "loop/QtLoop.h"
#include "settings/Options.h"

namespace run {

// The form's settings for a run of `options`.
Settings FormSettings(const RunOptions& options);

class WindowlessForm final : public Desk {
 public:
  // `steps`: the form's own step (see FormSteps); null: the globals.
  WindowlessForm(browser::BrowserHost& host, Settings settings, SnapshotOptions snapshots,
                 std::ostream& err, bool echoLogPane, FormSteps* steps = nullptr);
  ~WindowlessForm();
  WindowlessForm(const WindowlessForm&) = delete;
  WindowlessForm& operator=(const WindowlessForm&) = delete;

  TForm1& form() override { return *form_; }
  void TypeKeyword(const std::string& keyword) override;
  // Each printed once.
  [[nodiscard]] int errors() const override;
  [[nodiscard]] const std::string& lastError() const override;
  [[nodiscard]] bool idle() const override;
  [[nodiscard]] bool eventsPending() const override { return pump_->busy(); }
  [[nodiscard]] bool idleButForEvents() const override;
  void OnEventHandled(std::function<void()> handled) override;

 private:
  class Pane;
  class Progress;
  class KeywordBox;
  class Errors;

  std::unique_ptr<Pane> pane_;
  std::unique_ptr<Progress> progress_;
  std::unique_ptr<KeywordBox> keyword_;
  std::unique_ptr<Errors> errors_;
  ui::QtTimer timer_;
  std::unique_ptr<ui::QtMessageQueue> messages_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<ui::BrowserEventPump> pump_;
};

}  // namespace run
