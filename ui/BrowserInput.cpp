/*
 * Turns Qt key codes, modifier flags and mouse buttons into the strings and numbers that the
 * browser's input events carry. MapKey tries the table of named keys first, then F1 to F12, then
 * letters, digits and space, and the first match decides; any other key is described by its typed
 * text alone. Nothing is remembered between calls, so a press and its release are mapped
 * independently.
 */
#include "ui/BrowserInput.h"

#include <array>

namespace ui {
namespace {

struct NamedKey {
  int qtKey;
  const char* key;
  const char* code;
  const char* text;
  int windowsKeyCode;
};

// Keys that name an action rather than type a character. Enter types "\r",
// which is what makes a page's form submit on it.
constexpr std::array<NamedKey, 20> kNamedKeys{{
    {Qt::Key_Return, "Enter", "Enter", "\r", 13},
    {Qt::Key_Enter, "Enter", "NumpadEnter", "\r", 13},
    {Qt::Key_Backspace, "Backspace", "Backspace", "", 8},
    {Qt::Key_Tab, "Tab", "Tab", "", 9},
    {Qt::Key_Backtab, "Tab", "Tab", "", 9},
    {Qt::Key_Escape, "Escape", "Escape", "", 27},
    {Qt::Key_PageUp, "PageUp", "PageUp", "", 33},
    {Qt::Key_PageDown, "PageDown", "PageDown", "", 34},
    {Qt::Key_End, "End", "End", "", 35},
    {Qt::Key_Home, "Home", "Home", "", 36},
    {Qt::Key_Left, "ArrowLeft", "ArrowLeft", "", 37},
    {Qt::Key_Up, "ArrowUp", "ArrowUp", "", 38},
    {Qt::Key_Right, "ArrowRight", "ArrowRight", "", 39},
    {Qt::Key_Down, "ArrowDown", "ArrowDown", "", 40},
    {Qt::Key_Insert, "Insert", "Insert", "", 45},
    {Qt::Key_Delete, "Delete", "Delete", "", 46},
    {Qt::Key_Shift, "Shift", "ShiftLeft", "", 16},
    {Qt::Key_Control, "Control", "ControlLeft", "", 17},
    {Qt::Key_Alt, "Alt", "AltLeft", "", 18},
    {Qt::Key_Meta, "Meta", "MetaLeft", "", 91},
}};

// Empty text is not printable, and a single control character rejects the whole string: the "\x03"
// of Ctrl+C gives false.
bool Printable(const QString& s) {
  if (s.isEmpty()) return false;
  for (QChar c : s)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  return true;
}

}  // namespace

// The bits are combined, so Ctrl with Shift gives 2 | 8 = 10; other Qt flags, such as the keypad
// one, are dropped.
int BrowserModifiers(Qt::KeyboardModifiers modifiers) {
  int bits = 0;
  if (modifiers & Qt::AltModifier) bits |= kModAlt;
  if (modifiers & Qt::ControlModifier) bits |= kModCtrl;
  if (modifiers & Qt::MetaModifier) bits |= kModMeta;
  if (modifiers & Qt::ShiftModifier) bits |= kModShift;
  return bits;
}

KeyInput MapKey(int qtKey, Qt::KeyboardModifiers modifiers, const QString& typed) {
  KeyInput in;
  in.modifiers = BrowserModifiers(modifiers);
  for (const NamedKey& k : kNamedKeys) {
    // Matching here bypasses the typed text: the table's own text is used, so Escape and Backspace
    // type nothing even if Qt reports a control character for them.
    if (k.qtKey != qtKey) continue;
    in.key = k.key;
    in.code = k.code;
    in.text = k.text;
    in.windowsKeyCode = k.windowsKeyCode;
    return in;
  }
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) {
    in.key = in.code = "F" + std::to_string(qtKey - Qt::Key_F1 + 1);
    // Counts up from F1 at 112, so F5 gives 112 + 4 = 116.
    in.windowsKeyCode = 112 + (qtKey - Qt::Key_F1);
    return in;
  }
  // With Ctrl or Alt held the typed text is a control character or nothing;
  // the key still names its letter or digit, and types nothing.
  const bool printable = Printable(typed);
  if (printable) in.text = typed.toStdString();
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
    const char upper = static_cast<char>('A' + (qtKey - Qt::Key_A));
    const bool shifted = (modifiers & Qt::ShiftModifier) != 0;
    // Printable text wins, which keeps the case that Caps Lock produced. Otherwise the case comes
    // from Shift alone: Ctrl+C gives key "c", code "KeyC", windowsKeyCode 67 and empty text.
    in.key = printable ? in.text
                       : std::string(1, shifted ? upper : static_cast<char>(upper - 'A' + 'a'));
    in.code = std::string("Key") + upper;
    in.windowsKeyCode = upper;
  } else if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
    const char digit = static_cast<char>('0' + (qtKey - Qt::Key_0));
    in.key = printable ? in.text : std::string(1, digit);
    in.code = std::string("Digit") + digit;
    in.windowsKeyCode = digit;
  } else if (qtKey == Qt::Key_Space) {
    in.key = " ";
    in.code = "Space";
    in.text = " ";
    in.windowsKeyCode = 32;
  } else if (printable) {
    // A character such as "é" keeps an empty code and a windowsKeyCode of 0, since only its text
    // is known.
    in.key = in.text;
  } else {
    in.key = "Unidentified";
  }
  return in;
}

std::string ButtonName(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return "left";
    case Qt::MiddleButton:
      return "middle";
    case Qt::RightButton:
      return "right";
    // Extra buttons, such as back and forward, are reported as "none".
    default:
      return "none";
  }
}

std::string HeldButtonName(Qt::MouseButtons buttons) {
  if (buttons & Qt::LeftButton) return "left";
  if (buttons & Qt::MiddleButton) return "middle";
  if (buttons & Qt::RightButton) return "right";
  return "none";
}

}  // namespace ui
