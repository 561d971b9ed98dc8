// The program with its window: settings first, then the window, then the loop
// until the window closes.
#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "browser/cdp/ChromiumHost.h"
#include "cli/FrontDoor.h"
#include "loop/OnceReadable.h"
#include "signals/StopSignals.h"
#include "ui/MainWindow.h"
#include "ui/PasswordDialog.h"
#include "ui/WindowSettings.h"
#include "util/CoreDumps.h"
#include "util/UtcClock.h"

namespace ui {
namespace {

void ShowStartError(const std::string& text) {
  QMessageBox::critical(nullptr, QCoreApplication::applicationName(), QString::fromStdString(text),
                        QMessageBox::Ok);
}

// While the window platform starts: a display that is named but cannot be
// opened makes Qt abort with a paragraph of its own. Its words are held
// back; when it gives up, the operator gets one line and status 2 instead,
// and when it starts, what it said is passed on as usual.
class PlatformStart {
 public:
  PlatformStart() { previous_ = qInstallMessageHandler(&PlatformStart::Hold); }
  ~PlatformStart() {
    qInstallMessageHandler(previous_);
    for (const Held& h : held_) {
      const QMessageLogContext context(nullptr, 0, nullptr, h.category.c_str());
      if (previous_) previous_(h.type, context, h.message);
    }
    held_.clear();
  }
  PlatformStart(const PlatformStart&) = delete;
  PlatformStart& operator=(const PlatformStart&) = delete;

 private:
  struct Held {
    QtMsgType type;
    std::string category;
    QString message;
  };

  static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
      held_.push_back(Held{type, context.category ? context.category : "", message});
      return;
    }
    // The platform's own reason comes before its generic farewell.
    std::string reason;
    for (const Held& h : held_) {
      if (h.category.rfind("qt.qpa", 0) == 0) {
        reason = h.message.toStdString();
        break;
      }
    }
    std::cerr << "harvester: " << run::DisplayCannotOpen(run::CurrentEnvironment(), reason) << "\n";
    // Nothing has started yet that an orderly exit would have to end, and Qt
    // is half made: leave before it aborts.
    std::_Exit(run::kExitUsage);
  }

  static inline QtMessageHandler previous_ = nullptr;
  static inline std::vector<Held> held_;
};

}  // namespace

int RunWindow(int argc, char** argv) {
  // Before the password is read, whether from the environment or the dialog.
  if (std::string error; !util::KeepSecretsOutOfCoreDumps(error)) {
    std::cerr << "harvester: " << error << "; not started\n";
    return 1;
  }
  // Before QApplication, whose platform may start threads of its own.
  run::StopSignals stop;
  std::optional<PlatformStart> platformStart(std::in_place);
  QApplication application(argc, argv);
  platformStart.reset();
  QApplication::setApplicationName(QStringLiteral("harvester"));
  // A signal closes whatever is open, the window in order as by its close
  // button (the browser ended, its profile removed), a dialog as cancelled.
  const auto signalled = OnceReadable(stop.wakeFd(), [] { QApplication::closeAllWindows(); });
  // An error that escapes the start or the loop is shown like any other; the
  // program still ends normally.
  try {
    QStringList qtArgs = QApplication::arguments();
    std::vector<std::string> args;
    for (qsizetype i = 1; i < qtArgs.size(); ++i) args.push_back(qtArgs[i].toStdString());

    const std::map<std::string, std::string> environment = run::CurrentEnvironment();
    run::RunOptions options;
    std::vector<std::string> warnings;
    DialogPassword dialog;
    if (auto error = LoadWindowSettings(args, environment, dialog, options, warnings)) {
      if (stop.signal()) return stop.exitCode();  // the dialog was closed by it
      const StartRefusal refusal = RefuseStart(*error, environment);
      if (refusal.box) {
        ShowStartError(refusal.text);
      } else {
        std::cerr << refusal.text << "\n";
      }
      return refusal.exitCode;
    }
    for (const std::string& warning : warnings) std::cerr << "harvester: " << warning << "\n";
    text::SetEncoding(options.encoding);

    MainWindow form1(WindowOptionsFor(std::move(options), util::UtcNow),
                     browser::cdp::StartChromium, &stop);
    if (stop.signal()) return stop.exitCode();
    form1.show();
    QApplication::exec();
  } catch (const std::exception& e) {
    ShowStartError(e.what());
  } catch (...) {
    ShowStartError("");
  }
  return stop.exitCode();
}

}  // namespace ui
