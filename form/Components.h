// The pieces of the main window that the automation touches, as small
// interfaces: the window binds them to its widgets, the headless run and the
// tests to plain objects.
#pragma once

#include <functional>
#include <string>

namespace ui {

// The log pane (mmURL): lines only ever appended, code-page text.
class LogPane {
 public:
  virtual ~LogPane() = default;
  virtual void Add(const std::string& ansiLine) = 0;
};

// ProgressBar1.
class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  virtual void SetMax(int max) = 0;
  virtual void SetPosition(int position) = 0;
};

// A window timer (Timer1). Setting the interval it already has, or enabling
// it while enabled, changes nothing: a step that arrives again does not put
// off the tick already on its way. A new interval while enabled starts the
// wait again. It repeats until switched off; the step machine's tick switches
// it off itself.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual int Interval() const = 0;
  virtual void SetInterval(int ms) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool on) = 0;
  std::function<void()> OnTimer;
};

// An edit box (Edit3): its current text, in code-page text.
class TextBox {
 public:
  virtual ~TextBox() = default;
  virtual std::string Text() const = 0;
};

// The main window's own message queue: PostMessage never calls the handler
// directly; the event loop delivers the message later.
class MessageQueue {
 public:
  virtual ~MessageQueue() = default;
  virtual void PostMessage(unsigned message) = 0;
};

// The application's standard error display.
class ErrorDisplay {
 public:
  virtual ~ErrorDisplay() = default;
  virtual void ShowError(const std::string& utf8Text) = 0;
};

}  // namespace ui
