#include "ui/PasswordDialog.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>

namespace ui {

std::optional<std::string> AskPasswordDialog(const std::string& prompt, QWidget* parent) {
  QInputDialog dialog(parent);
  dialog.setWindowTitle(QCoreApplication::applicationName());
  dialog.setLabelText(QString::fromStdString(prompt));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextEchoMode(QLineEdit::Password);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue().toStdString();
}

std::optional<std::string> DialogPassword::Ask(const std::string& user, const std::string& site) {
  const std::string prompt = "Password for " + user + " at " + site + ":";
  std::optional<std::string> typed = AskPasswordDialog(prompt, parent_);
  // An empty password is no password: OK pressed too early is asked again,
  // and only Cancel gives up.
  while (typed && typed->empty()) {
    typed = AskPasswordDialog("The password was empty. " + prompt, parent_);
  }
  return typed;
}

}  // namespace ui
