// The operator's keys as the page receives them.
#include <gtest/gtest.h>

#include "ui/BrowserInput.h"

namespace {

// Feeds a table of Qt key events through ui::MapKey and compares the fields of the ui::KeyInput
// that comes back with those written in the case. MapKeyTest runs once per KeyCase, whose label
// serves both as the test's name and as its printed form. A separate test checks how mouse buttons
// are turned into names.
struct KeyCase {
  const char* what;
  int qtKey;
  Qt::KeyboardModifiers modifiers;
  const char* typed;
  ui::KeyInput expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the label on a failure instead of
// the struct's raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.what;
}

class MapKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MapKeyTest, GivesTheDomKeyCodeTextAndWindowsKeyCode) {
  const KeyCase& c = GetParam();
  // The typed text is decoded as UTF-8: one case types a Hangul syllable, which takes several
  // bytes.
  const ui::KeyInput got = ui::MapKey(c.qtKey, c.modifiers, QString::fromUtf8(c.typed));
  EXPECT_EQ(got.key, c.expected.key);
  EXPECT_EQ(got.code, c.expected.code);
  EXPECT_EQ(got.text, c.expected.text);
  EXPECT_EQ(got.windowsKeyCode, c.expected.windowsKeyCode);
  EXPECT_EQ(got.modifiers, c.expected.modifiers);
}

// The expected text is not a plain copy of the typed one: "\r" is kept for Enter, but "\b" and
// "\x7f" become empty. A comma has no code and key code 0, yet still types its text. The labels
// become test names, so they hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, MapKeyTest,
    ::testing::Values(
        KeyCase{"letter", Qt::Key_A, Qt::NoModifier, "a", {"a", "KeyA", "a", 65, 0}},
        KeyCase{
            "capital", Qt::Key_Q, Qt::ShiftModifier, "Q", {"Q", "KeyQ", "Q", 81, ui::kModShift}},
        // With Ctrl the typed text is a control character: the key types nothing.
        KeyCase{"ctrl_letter",
                Qt::Key_A,
                Qt::ControlModifier,
                "\x01",
                {"a", "KeyA", "", 65, ui::kModCtrl}},
        KeyCase{"digit", Qt::Key_7, Qt::NoModifier, "7", {"7", "Digit7", "7", 55, 0}},
        KeyCase{"shifted_digit",
                Qt::Key_1,
                Qt::ShiftModifier,
                "!",
                {"!", "Digit1", "!", 49, ui::kModShift}},
        KeyCase{"space", Qt::Key_Space, Qt::NoModifier, " ", {" ", "Space", " ", 32, 0}},
        KeyCase{
            "enter_submits", Qt::Key_Return, Qt::NoModifier, "\r", {"Enter", "Enter", "\r", 13, 0}},
        KeyCase{"keypad_enter",
                Qt::Key_Enter,
                Qt::NoModifier,
                "\r",
                {"Enter", "NumpadEnter", "\r", 13, 0}},
        KeyCase{"backspace",
                Qt::Key_Backspace,
                Qt::NoModifier,
                "\b",
                {"Backspace", "Backspace", "", 8, 0}},
        KeyCase{"left", Qt::Key_Left, Qt::NoModifier, "", {"ArrowLeft", "ArrowLeft", "", 37, 0}},
        KeyCase{
            "page_down", Qt::Key_PageDown, Qt::NoModifier, "", {"PageDown", "PageDown", "", 34, 0}},
        KeyCase{"delete", Qt::Key_Delete, Qt::NoModifier, "\x7f", {"Delete", "Delete", "", 46, 0}},
        KeyCase{"f5", Qt::Key_F5, Qt::NoModifier, "", {"F5", "F5", "", 116, 0}},
        KeyCase{"punctuation", Qt::Key_Comma, Qt::NoModifier, ",", {",", "", ",", 0, 0}},
        KeyCase{"hangul_text", Qt::Key_unknown, Qt::NoModifier, "한", {"한", "", "한", 0, 0}},
        KeyCase{"all_modifiers",
                Qt::Key_Shift,
                Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ControlModifier,
                "",
                {"Shift", "ShiftLeft", "", 16,
                 ui::kModAlt | ui::kModCtrl | ui::kModMeta | ui::kModShift}},
        KeyCase{"unknown", Qt::Key_unknown, Qt::NoModifier, "", {"Unidentified", "", "", 0, 0}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.what); });

TEST(MouseButtons, NameTheButtonAndTheOneHeldDuringAMove) {
  EXPECT_EQ(ui::ButtonName(Qt::LeftButton), "left");
  EXPECT_EQ(ui::ButtonName(Qt::MiddleButton), "middle");
  EXPECT_EQ(ui::ButtonName(Qt::RightButton), "right");
  // Back is a real button, yet it maps to the same "none" as no button at all.
  EXPECT_EQ(ui::ButtonName(Qt::BackButton), "none");
  EXPECT_EQ(ui::HeldButtonName(Qt::NoButton), "none");
  // With two buttons held one name must be chosen: left wins over right.
  EXPECT_EQ(ui::HeldButtonName(Qt::RightButton | Qt::LeftButton), "left");
  EXPECT_EQ(ui::HeldButtonName(Qt::RightButton), "right");
}

}  // namespace
