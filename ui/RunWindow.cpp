// The program with its window: settings first, then the window, then the loop
// until the window closes.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <exception>
#include <iostream>

#include "browser/cdp/ChromiumHost.h"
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

}  // namespace

int RunWindow(int argc, char** argv) {
  // Before the password is read, whether from the environment or the dialog.
  if (std::string error; !util::KeepSecretsOutOfCoreDumps(error)) {
    std::cerr << "harvester: " << error << "; not started\n";
    return 1;
  }
  // Before QApplication, whose platform may start threads of its own.
  run::StopSignals stop;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("harvester"));
  // A signal closes whatever is open, the window in order as by its close
  // button (the browser ended, its profile removed), a dialog as cancelled.
  QSocketNotifier signalled(stop.wakeFd(), QSocketNotifier::Read);
  QObject::connect(&signalled, &QSocketNotifier::activated, [&signalled] {
    signalled.setEnabled(false);
    QApplication::closeAllWindows();
  });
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
      ShowStartError(SettingsProblemText(*error, environment));
      return 0;
    }
    for (const std::string& warning : warnings) std::cerr << "harvester: " << warning << "\n";
    text::SetEncoding(options.encoding);

    WindowOptions window;
    window.settings.SiteRoot = text::ToAnsi(options.site);
    window.settings.sUserId = options.user;
    window.settings.sPasswd = options.password;
    window.settings.StepDelayMs = options.delayMs;
    window.snapshots.root =
        options.snapshotDir.empty() ? run::ProgramFolder() : options.snapshotDir;
    window.snapshots.utcNow = util::UtcNow;
    window.browserPath = options.browser.string();
    window.browserEndpoint = options.browserEndpoint;
    window.exports = options.exports;
    window.pageTimeoutMs = options.pageTimeoutMs;
    window.maxMessageBytes = static_cast<std::size_t>(options.maxMessageMb) << 20;
    options.password.clear();

    MainWindow form1(std::move(window), browser::cdp::StartChromium);
    form1.form().StopRequested = [&stop] { return stop.signal() != 0; };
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
