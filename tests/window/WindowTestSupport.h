// What the window tests share: one QApplication for the process, a browser
// host that records what the window asks of it, and a fixture that opens the
// window on it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fakes/FakeDesk.h"
#include "fakes/TempDir.h"
#include "ui/MainWindow.h"

namespace windowtest {

// The process's application (tests/window/qt_environment.cpp makes it).
inline QApplication& TestApp() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) throw std::logic_error("no QApplication: the Qt test environment is not registered");
  return *app;
}

// Runs what the loop has queued (posted messages, zero-time timers, the error
// display) without waiting for any clock.
inline void Pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the loop until `done` holds or `limit` has passed, for what the
// window decides on the real clock (a search at rest, a page time-out).
template <class Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limit.count()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return done();
}

// The log pane's lines as the operator reads them.
inline std::vector<std::string> PaneLines(const QPlainTextEdit& memo) {
  std::vector<std::string> lines;
  for (QTextBlock b = memo.document()->begin(); b.isValid(); b = b.next())
    lines.push_back(b.text().toStdString());
  return lines;
}

inline bool PaneHasLineStartingWith(const QPlainTextEdit& memo, const std::string& start) {
  for (const std::string& line : PaneLines(memo))
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

// The browser control of the fake host: the scripted control of the test
// double, which also records the sizes it is given and can fail a navigation.
class RecordingBrowser : public fakes::FakeWebBrowser {
 public:
  bool Navigate(const std::string& url) override {
    if (!navigateError.empty()) throw HarvesterError(navigateError);
    return FakeWebBrowser::Navigate(url);
  }
  void SetSize(int w, int h) override {
    sizes.emplace_back(w, h);
    FakeWebBrowser::SetSize(w, h);
  }
  std::string navigateError;
  std::vector<std::pair<int, int>> sizes;
};

// What all hosts of one test did, kept beyond their lifetime.
struct HostJournal {
  std::vector<browser::BrowserRequest> requests;
  int destroyed = 0;
  std::vector<std::string> input;  // mouse and key events, one line each
};

class FakeBrowserHost : public browser::BrowserHost {
 public:
  FakeBrowserHost(std::shared_ptr<HostJournal> journal, const browser::BrowserRequest& request)
      : journal_(std::move(journal)) {
    browser.width = request.width;
    browser.height = request.height;
  }
  ~FakeBrowserHost() override { journal_->destroyed++; }

  browser::WebBrowser& Browser() override { return browser; }
  bool IsLoading() const override { return loading; }
  std::optional<std::string> TakeAnswerTooLarge() override { return std::exchange(tooLarge, {}); }
  unsigned long long RoundTrips() const override { return 0; }
  void SetFrameSink(std::function<void(const std::string&)> sink) override {
    frameSink = std::move(sink);
  }
  void RefreshFrame() override { refreshes++; }
  // A fresh page has loaded nothing yet.
  bool RenewPage(bool freshContext) override {
    (void)freshContext;
    renewals++;
    loading = false;
    return true;
  }
  void SetCallDeadline(std::optional<std::chrono::steady_clock::time_point> d) override {
    deadline = d;
  }
  void MouseEvent(const std::string& type, int x, int y, const std::string& button, int clickCount,
                  int deltaX, int deltaY, int modifiers) override {
    journal_->input.push_back(type + " " + std::to_string(x) + "," + std::to_string(y) + " " +
                              button + " x" + std::to_string(clickCount) + " d" +
                              std::to_string(deltaX) + "," + std::to_string(deltaY) + " m" +
                              std::to_string(modifiers));
  }
  void KeyEvent(const std::string& type, const std::string& key, const std::string& code,
                const std::string& text, int windowsKeyCode, int modifiers) override {
    journal_->input.push_back(type + " key=" + key + " code=" + code + " text=" + text + " vk=" +
                              std::to_string(windowsKeyCode) + " m" + std::to_string(modifiers));
  }
  int ReadFd() const override { return -1; }
  void ReadAvailable() override {}
  bool HasQueuedEvents() const override { return false; }
  bool DispatchOneEvent() override { return false; }

  RecordingBrowser browser;
  std::function<void(const std::string&)> frameSink;
  int refreshes = 0;     // fresh frames asked for
  bool loading = false;  // a page that never finishes, when a test says so
  int renewals = 0;      // fresh pages put in place of the one shown
  // What calls into the page may wait until, as the run last said.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<std::string> tooLarge;  // the binding's words on an answer it refused

 private:
  std::shared_ptr<HostJournal> journal_;
};

// Starts fake hosts; the errors in `failures` are returned, in order, by the
// first starts instead of a host.
struct FakeBrowsers {
  browser::BrowserFactory Factory() {
    return [this](const browser::BrowserRequest& request,
                  std::string& error) -> std::unique_ptr<browser::BrowserHost> {
      journal->requests.push_back(request);
      if (!failures.empty()) {
        error = failures.front();
        failures.erase(failures.begin());
        return nullptr;
      }
      auto host = std::make_unique<FakeBrowserHost>(journal, request);
      current = host.get();
      return host;
    };
  }
  std::shared_ptr<HostJournal> journal = std::make_shared<HostJournal>();
  std::vector<std::string> failures;
  FakeBrowserHost* current = nullptr;  // the last started; check `journal->destroyed`
};

// The documents of the test double are at this site unless a test moves one.
inline const std::string kSiteRoot = fakes::kFakeSiteRoot;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    nStep = 0;
    pTopDisp.reset();
    text::SetEncoding(text::Encoding::Cp949);
  }
  void TearDown() override {
    window.reset();
    Pump();
  }

  // The settings as `harvester run` would read them.
  run::RunOptions Settings() {
    run::RunOptions options;
    options.site = kSiteRoot;
    options.user = "operator";
    options.password = "s3cret-PW";
    options.snapshotDir = work.path() / "shots";
    std::filesystem::create_directories(options.snapshotDir);
    return options;
  }
  ui::WindowOptions Options() { return Options(Settings()); }
  ui::WindowOptions Options(run::RunOptions settings) {
    return ui::WindowOptionsFor(std::move(settings), [] {
      std::tm t{};
      t.tm_year = 109;
      t.tm_mon = 3;
      t.tm_mday = 4;
      return t;
    });
  }

  // Opens the window as the program does and lets it start its browser.
  ui::MainWindow& Open() { return Open(Options()); }
  ui::MainWindow& Open(ui::WindowOptions options) {
    window = std::make_unique<ui::MainWindow>(std::move(options), browsers.Factory());
    window->errorBox().present = [this](const QString& text) {
      errors.push_back(text.toStdString());
    };
    window->show();
    Pump();
    return *window;
  }

  RecordingBrowser& Browser() { return browsers.current->browser; }

  fakes::ScopedWorkDir work;  // the current directory, for Result.txt
  FakeBrowsers browsers;
  std::vector<std::string> errors;  // what the error display showed
  std::unique_ptr<ui::MainWindow> window;
};

}  // namespace windowtest
