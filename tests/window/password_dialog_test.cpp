// The password dialog masks what is typed and hands back exactly that.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>
#include <functional>
#include <vector>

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

// OK on an empty field is no answer: the dialog comes again, saying why,
// until a password is typed or the operator cancels.
TEST(DialogPassword, AsksAgainWhileTheAnswerIsEmpty) {
  struct Case {
    const char* what;
    std::vector<std::optional<QString>> answers;  // nothing: Cancel
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"empty_then_typed", {QString(), QStringLiteral("pw-2")}, "pw-2"},
      {"empty_then_cancelled", {QString(), QString(), std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<QString> labels;
    std::size_t next = 0;
    std::function<void()> answer = [&] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      // The dialog answered last may not have closed yet: the next one is
      // waited for.
      if (!dialog || dialog->property("answered").toBool()) {
        QTimer::singleShot(0, answer);
        return;
      }
      dialog->setProperty("answered", true);
      labels.push_back(dialog->labelText());
      const std::optional<QString> typed = c.answers.at(next++);
      if (next < c.answers.size()) QTimer::singleShot(0, answer);
      if (!typed) {
        dialog->reject();
        return;
      }
      dialog->setTextValue(*typed);
      dialog->accept();
    };
    QTimer::singleShot(0, answer);
    ui::DialogPassword password;
    EXPECT_EQ(password.Ask("kim", "http://a.test/"), c.expected);
    EXPECT_EQ(next, c.answers.size());
    ASSERT_EQ(labels.size(), c.answers.size());
    EXPECT_EQ(labels[0].toStdString(), "Password for kim at http://a.test/:");
    EXPECT_EQ(labels[1].toStdString(),
              "The password was empty. Password for kim at http://a.test/:");
  }
}

}  // namespace
