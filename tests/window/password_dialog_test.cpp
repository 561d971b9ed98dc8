// The password dialog masks what is typed and hands back exactly that.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>

#include "ui/PasswordDialog.h"

namespace {

struct Answer {
  const char* what;
  bool accept;
  std::optional<std::string> expected;
};

class PasswordDialogTest : public ::testing::TestWithParam<Answer> {};

TEST_P(PasswordDialogTest, AsksMaskedAndReturnsTheAnswer) {
  const Answer& a = GetParam();
  QLineEdit::EchoMode echo = QLineEdit::Normal;
  QString label;
  // The dialog is modal: the operator's part is played from its own loop.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    echo = dialog->textEchoMode();
    label = dialog->labelText();
    dialog->setTextValue(QStringLiteral("Pw-꽃-1"));
    if (a.accept)
      dialog->accept();
    else
      dialog->reject();
  });
  const std::optional<std::string> got =
      ui::AskPasswordDialog("Password for kim at http://a.test/:");
  EXPECT_EQ(echo, QLineEdit::Password);
  EXPECT_EQ(label.toStdString(), "Password for kim at http://a.test/:");
  EXPECT_EQ(got, a.expected);
}

INSTANTIATE_TEST_SUITE_P(Window, PasswordDialogTest,
                         ::testing::Values(Answer{"accepted", true, "Pw-꽃-1"},
                                           Answer{"cancelled", false, std::nullopt}),
                         [](const ::testing::TestParamInfo<Answer>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace
