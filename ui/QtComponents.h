// The automation's components (form/Components.h) bound to the window's widgets.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>

#include "form/Components.h"

namespace ui {

// mmURL: each added line goes to the end of the memo. The automation's lines
// may carry their own line ends (one starts with LF CR); every LF, CR, CR LF
// and LF CR is shown as one line break, as the operator reads it.
class MemoLogPane : public LogPane {
 public:
  explicit MemoLogPane(QPlainTextEdit& memo) : memo_(memo) {}
  void Add(const std::string& ansiLine) override;
  // The text as it will be shown, for one added line.
  static QString DisplayText(const std::string& ansiLine);

 private:
  QPlainTextEdit& memo_;
};

// ProgressBar1 with the rules of a native progress bar: a position outside
// the range is clamped to it (QProgressBar would ignore it), and an empty
// range shows an empty bar (QProgressBar would animate a busy indicator).
class BarProgress : public ProgressBar {
 public:
  explicit BarProgress(QProgressBar& bar) : bar_(bar) {}
  void SetMax(int max) override;
  void SetPosition(int position) override;
  int max() const { return max_; }

 private:
  void Show();
  QProgressBar& bar_;
  int max_ = 100;
  int position_ = 0;
};

// Edit3: its current text, converted to code-page text at each read.
class LineEditText : public TextBox {
 public:
  explicit LineEditText(QLineEdit& edit) : edit_(edit) {}
  std::string Text() const override;

 private:
  QLineEdit& edit_;
};

// The application's error display. The box opens from the event loop once the
// handler that raised the error has ended, never inside it: a modal box runs a
// loop of its own, and no event may run in the middle of a handler. Errors
// raised while a box is open are shown one after another.
class QueuedErrorBox : public QObject, public ErrorDisplay {
  Q_OBJECT
 public:
  explicit QueuedErrorBox(QWidget& window);
  void ShowError(const std::string& utf8Text) override;
  // Shows one error and returns when the operator has closed it. By default a
  // critical message box with the application's name and one OK button.
  std::function<void(const QString&)> present;
  int pending() const { return static_cast<int>(pending_.size()); }
  // Errors reported so far, shown or still to be shown.
  int reported() const { return reported_; }
  // The last of them (UTF-8); empty while there was none.
  const std::string& last() const { return last_; }

 private:
  void Drain();
  std::deque<QString> pending_;
  int reported_ = 0;
  std::string last_;
  bool scheduled_ = false;
  bool showing_ = false;
};

}  // namespace ui
