// The operator's keys and mouse in the browser area, translated into the
// fields of the browser's input events (DevTools Input.dispatch*Event).
#pragma once

#include <QString>
#include <Qt>
#include <string>

namespace ui {

// Modifier bits of the browser's input events.
inline constexpr int kModAlt = 1;
inline constexpr int kModCtrl = 2;
inline constexpr int kModMeta = 4;
inline constexpr int kModShift = 8;

int BrowserModifiers(Qt::KeyboardModifiers modifiers);

struct KeyInput {
  std::string key;   // DOM key value: "a", "A", "Enter", "ArrowLeft", ...
  std::string code;  // DOM physical key: "KeyA", "Digit1", "Enter", ... ("" when unknown)
  std::string text;  // what the key types; empty for keys that type nothing
  int windowsKeyCode = 0;
  int modifiers = 0;
};

// One key press of the operator. `typed` is the text Qt reports for it.
KeyInput MapKey(int qtKey, Qt::KeyboardModifiers modifiers, const QString& typed);

// "left", "middle", "right" or "none".
std::string ButtonName(Qt::MouseButton button);
// The button held during a move: the first of left, middle, right, else "none".
std::string HeldButtonName(Qt::MouseButtons buttons);

}  // namespace ui
