// The masked password dialog of the window.
#pragma once

#include <optional>
#include <string>

class QWidget;

namespace ui {

// Asks for the password with the typed characters masked; nothing when the
// operator cancels. The answer is shown nowhere and kept nowhere else.
std::optional<std::string> AskPasswordDialog(const std::string& prompt, QWidget* parent = nullptr);

}  // namespace ui
