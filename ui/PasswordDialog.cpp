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
  return AskPasswordDialog("Password for " + user + " at " + site + ":", parent_);
}

}  // namespace ui
