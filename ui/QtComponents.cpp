/*
 * Adapts the automation's log, progress, text and error interfaces to Qt widgets. Text crosses
 * between the code page and Unicode here, and errors wait in a queue that one posted Drain
 * empties.
 */
#include "ui/QtComponents.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <algorithm>

#include "util/Text.h"

namespace ui {

QString MemoLogPane::DisplayText(const std::string& ansiLine) {
  QString line = QString::fromStdString(text::FromAnsi(ansiLine));
  // Pairs go before the lone CR below, or CR LF would become two breaks.
  line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  line.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
  line.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return line;
}

void MemoLogPane::Add(const std::string& ansiLine) {
  memo_.appendPlainText(DisplayText(ansiLine));
}

void BarProgress::SetMax(int max) {
  max_ = max;
  Show();
}

void BarProgress::SetPosition(int position) {
  // Kept unclamped: 150 with a maximum of 100 shows 100, and shows 150 once the maximum is 200.
  position_ = position;
  Show();
}

void BarProgress::Show() {
  const int low = bar_.minimum();
  const int high = std::max(low, max_);
  const int shown = std::clamp(position_, low, high);
  if (high == low) {
    bar_.setRange(low, low + 1);
  } else {
    bar_.setRange(low, high);
  }
  bar_.setValue(shown);
}

std::string LineEditText::Text() const {
  return text::ToAnsi(edit_.text().toStdString());
}

QueuedErrorBox::QueuedErrorBox(QWidget& window) : QObject(&window) {
  present = [&window](const QString& message) {
    QMessageBox::critical(&window, QCoreApplication::applicationName(), message, QMessageBox::Ok);
  };
}

void QueuedErrorBox::ShowError(const std::string& utf8Text) {
  pending_.push_back(QString::fromStdString(utf8Text));
  reported_++;
  last_ = utf8Text;
  // A Drain already posted or running will reach the new entry, so no second one is needed.
  if (scheduled_ || showing_) return;
  scheduled_ = true;
  QMetaObject::invokeMethod(this, &QueuedErrorBox::Drain, Qt::QueuedConnection);
}

void QueuedErrorBox::Drain() {
  scheduled_ = false;
  if (showing_) return;
  showing_ = true;
  while (!pending_.empty()) {
    const QString message = pending_.front();
    // Removed before the box opens, since its event loop may call ShowError and grow the queue.
    pending_.pop_front();
    if (present) present(message);
  }
  showing_ = false;
}

}  // namespace ui
