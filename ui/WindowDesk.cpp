/*
 * Fills the keyword box, skipping equal text because setText resets cursor and undo history.
 */
#include "ui/WindowDesk.h"

namespace ui {

void WindowDesk::TypeKeyword(const std::string& keyword) {
  const QString typed = QString::fromStdString(keyword);
  if (keywordBox_.text() != typed) keywordBox_.setText(typed);
}

}  // namespace ui
