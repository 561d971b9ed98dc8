// The masked password dialog of the window.
#pragma once

#include <optional>
#include <string>

#include "settings/Password.h"

class QWidget;

namespace ui {

// Asks for the password with the typed characters masked; nothing when the
// operator cancels. The answer is shown nowhere and kept nowhere else.
std::optional<std::string> AskPasswordDialog(const std::string& prompt, QWidget* parent = nullptr);

// The window's way of asking, for the password's last resort: asked again
// while the answer is empty; nothing once the operator cancels.
class DialogPassword : public run::PasswordSource {
 public:
  explicit DialogPassword(QWidget* parent = nullptr) : parent_(parent) {}
  std::optional<std::string> Ask(const std::string& user, const std::string& site) override;

 private:
  QWidget* parent_;
};

}  // namespace ui
