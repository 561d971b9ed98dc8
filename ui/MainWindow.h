// The main window Form1: the panes, the control strip and the log pane as Qt
// widgets, bound to the automation TForm1 (form/Tmain.h) that carries the run.
//
// The widgets are the window's fields, in the form's declaration order; each
// is constructed after its parent and destroyed before it.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <string>

#include "browser/BrowserHost.h"
#include "export/ExportSet.h"
#include "keyword/RunWatch.h"
#include "ui/BrowserSlot.h"
#include "ui/BrowserView.h"
#include "ui/PaneSplitter.h"
#include "ui/QtComponents.h"
#include "form/Tmain.h"
#include "loop/QtLoop.h"

namespace ui {

// The window with the settings of ui/core/RunSettings.h, the password asked
// for when none is configured, and the real browser. Returns the exit code.
int RunWindow(int argc, char** argv);

struct WindowOptions {
  Settings settings;
  SnapshotOptions snapshots;
  std::string browserPath;  // empty: the default Chromium
  // A browser that runs elsewhere (browser-endpoint in the config file);
  // empty: a browser of our own.
  std::string browserEndpoint;
  // Files that receive every saved row as well (one .csv, one .jsonl).
  std::vector<std::filesystem::path> exports;
  // How long one page may keep loading before the operator is told.
  int pageTimeoutMs = 60000;
  // The largest message taken from the browser (max-message-mb).
  std::size_t maxMessageBytes = std::size_t{64} << 20;
};

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  // `startBrowser` is called when the window is first shown, at the browser
  // area's size, and again by "검색" or "메인호출" after a browser failed.
  MainWindow(WindowOptions options, browser::BrowserFactory startBrowser,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // Starts the browser unless one is running. False, with the reason in the
  // error display, when it could not start; the window stays usable.
  bool StartBrowser();
  // "종료": closes the window, which ends the run at once.
  void Button3Click();

  TForm1& form() { return *form_; }
  browser::BrowserHost* browserHost() { return host_.get(); }
  ui::QueuedErrorBox& errorBox() { return errors_; }
  ui::QtMessageQueue& messageQueue() { return messages_; }
  // Logical pixels per pixel of the layout, whose places are given at 96 dots
  // per inch.
  double scale() const { return scale_; }

  // The components.
  QFrame Panel1{this};
  QFrame Panel2{this};
  ui::BrowserView WebBrowser{&Panel2};
  QProgressBar ProgressBar1{&Panel2};
  ui::PaneSplitter Splitter1{this};
  QFrame Panel3{&Panel1};
  QPlainTextEdit mmURL{&Panel3};
  QFrame Panel4{&Panel1};
  QLineEdit edtSrh{&Panel4};
  QLineEdit Edit3{&Panel4};
  QPushButton btnAuto{&Panel4};
  QPushButton Button3{&Panel4};
  QComboBox ComboBox1{&Panel4};
  QPushButton btnCallScript{&Panel4};
  QPushButton btnGetFormData{&Panel4};
  QPushButton btnKeywordInput{&Panel4};
  QPushButton btnSrhSubmit{&Panel4};
  ui::QtTimer Timer1{this};
  QPushButton btnLogin{&Panel4};
  QPushButton btnMain{&Panel4};
  QPushButton Button8{&Panel4};
  QPushButton btnResultSave{&Panel4};
  QPushButton btnAncSrh{&Panel4};
  QPushButton btnNextPage{&Panel4};

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int Scaled(int designPixels) const;
  void CreateWindowFrame();
  void CreatePanes();
  void CreateStrip();
  void BindControls();
  void BindExports();
  void ReportSearchEnd();
  // How a search that has come to rest ended, when that is news: a wrong
  // account, a site that did not answer, a harvest cut short, a stop.
  void WatchSearch();
  void ReportRest();
  void ReportPageTimedOut();
  void Tell(const std::string& utf8Line, bool box);
  void BindBrowserArea();
  void LayoutPanes();
  void DragSplitter(int x);
  // Runs a button's handler the way the event loop does: guarded. A handler
  // that starts a run first makes sure a browser is running.
  void Click(void (TForm1::*handler)(), bool startsRun);
  void Deliver(unsigned message);
  void StopBrowser();

  QVBoxLayout leftPaneLayout_{&Panel2};
  QVBoxLayout rightPaneLayout_{&Panel1};
  QVBoxLayout logPaneLayout_{&Panel3};

  ui::MemoLogPane pane_{mmURL};
  ui::BarProgress progress_{ProgressBar1};
  ui::LineEditText keyword_{Edit3};
  ui::QueuedErrorBox errors_{*this};
  exports::ExportSet exports_;
  RunStats searchStart_;  // the counts when the current keyword's search began
  ui::QtMessageQueue messages_{[this](unsigned message) { Deliver(message); }};
  ui::BrowserSlot browser_;
  std::unique_ptr<run::RunWatch> watch_;
  RunStats watchStart_;  // the counts when the watched search began
  int errorsAtWatchStart_ = 0;
  std::optional<browser::DocumentFailure> siteFailure_;  // the first page the site failed in it
  std::string lastPage_;  // the address of the last completed document

  WindowOptions options_;
  browser::BrowserFactory startBrowser_;
  double scale_ = 1.0;
  int rightPaneWidth_ = 0;
  bool browserFailed_ = false;
  bool closing_ = false;
  bool browserStartedOnce_ = false;

  // Destroyed before the browser they refer to.
  std::unique_ptr<browser::BrowserHost> host_;
  std::unique_ptr<ui::BrowserEventPump> pump_;
  std::unique_ptr<TForm1> form_;
};

}  // namespace ui
