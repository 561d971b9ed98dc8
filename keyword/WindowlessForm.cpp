/*
 * Runs a TForm1 without a window by giving it small components of its own: a log pane and an error
 * display that write to a stream, a progress bar that ignores its values and a text box filled
 * from code. Messages posted to the queue reach the form on a later loop turn, and a pump
 * dispatches the host's events. Whether the form is idle is read from the timer, the queue and the
 * pump together.
 */
#include "keyword/WindowlessForm.h"

#include <ostream>

namespace run {

class WindowlessForm::Pane : public ui::LogPane {
 public:
  Pane(std::ostream& err, bool echo) : err_(err), echo_(echo) {}
  void Add(const std::string& line) override {
    if (echo_) err_ << text::FromAnsi(line) << "\n";
  }

 private:
  // Held by reference: the stream must outlive the pane.
  std::ostream& err_;
  bool echo_;
};

class WindowlessForm::Progress : public ui::ProgressBar {
 public:
  void SetMax(int) override {}
  void SetPosition(int) override {}
};

class WindowlessForm::KeywordBox : public ui::TextBox {
 public:
  std::string Text() const override { return text_; }
  void Type(std::string ansi) { text_ = std::move(ansi); }

 private:
  std::string text_;
};

// Without a window an error cannot wait for a click on OK: it is printed,
// and the keyword in hand fails once it rests.
class WindowlessForm::Errors : public ui::ErrorDisplay {
 public:
  explicit Errors(std::ostream& err) : err_(err) {}
  void ShowError(const std::string& text) override {
    err_ << "harvester: error: " << text << "\n";
    // Neither the count nor the last text is cleared between keywords, so a caller must compare
    // counts to notice a new error.
    count++;
    last = text;
  }
  int count = 0;
  std::string last;

 private:
  std::ostream& err_;
};

Settings FormSettings(const RunOptions& options) {
  Settings settings;
  settings.SiteRoot = text::ToAnsi(options.site);
  settings.sUserId = options.user;
  settings.sPasswd = options.password;
  settings.StepDelayMs = options.delayMs;
  return settings;
}

WindowlessForm::WindowlessForm(browser::BrowserHost& host, Settings settings,
                               SnapshotOptions snapshots, std::ostream& err, bool echoLogPane,
                               FormSteps* steps)
    : pane_(std::make_unique<Pane>(err, echoLogPane)),
      progress_(std::make_unique<Progress>()),
      keyword_(std::make_unique<KeywordBox>()),
      errors_(std::make_unique<Errors>(err)) {
  // The queue is built before the form that is given it, so the handler looks form_ up at delivery
  // and drops the message when there is no form.
  messages_ = std::make_unique<ui::QtMessageQueue>([this](unsigned message) {
    if (form_) form_->DeliverMessage(message);
  });
  form_ = std::make_unique<TForm1>(TForm1::Components{host.Browser(), *pane_, *progress_, timer_,
                                                      *keyword_, *messages_, *errors_},
                                   std::move(settings), std::move(snapshots), steps);
  pump_ = std::make_unique<ui::BrowserEventPump>(host);
}

// Left to member order, the pump, declared last, would go before the form.
WindowlessForm::~WindowlessForm() {
  // The form lets go of its documents before the loop pieces it posts to.
  form_.reset();
}

void WindowlessForm::TypeKeyword(const std::string& keyword) {
  // Converted here, so that Text() returns ANSI.
  keyword_->Type(text::ToAnsi(keyword));
}

int WindowlessForm::errors() const {
  return errors_->count;
}

const std::string& WindowlessForm::lastError() const {
  return errors_->last;
}

bool WindowlessForm::idle() const {
  return idleButForEvents() && !pump_->busy();
}

bool WindowlessForm::idleButForEvents() const {
  // A timer that is switched on counts as pending work even between its ticks.
  return !timer_.Enabled() && messages_->pending() == 0;
}

void WindowlessForm::OnEventHandled(std::function<void()> handled) {
  pump_->afterDispatch = std::move(handled);
}

}  // namespace run
