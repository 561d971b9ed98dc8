// The main window Form1: the panes, the control strip and the log pane as Qt
// widgets, bound to the automation TForm1 (form/Tmain.h) that carries the run.
// Its searches are keywords of the same runner as `harvester run`'s
// (keyword/KeywordRunner.h): the window adds the live view, the log pane that
// the runner's lines go to, and the buttons.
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
#include "form/Tmain.h"
#include "keyword/KeywordRunner.h"
#include "loop/QtLoop.h"
#include "signals/StopSignals.h"
#include "ui/BrowserSlot.h"
#include "ui/BrowserView.h"
#include "ui/PaneSplitter.h"
#include "ui/PaneStream.h"
#include "ui/QtComponents.h"
#include "ui/WindowArchive.h"
#include "ui/WindowDesk.h"
#include "ui/WindowSettings.h"

namespace ui {

// The window with the settings `harvester run` reads, the password asked for
// when none is configured, and the real browser. Returns the exit code.
int RunWindow(int argc, char** argv);

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  // `startBrowser` is called when the window is first shown, at the browser
  // area's size, and again by "검색" or "메인호출" after a browser failed.
  // `stop` (may be null): the signals that close the window; a harvest stops
  // between two rows when one comes.
  MainWindow(WindowOptions options, browser::BrowserFactory startBrowser,
             const run::StopSignals* stop = nullptr, QWidget* parent = nullptr);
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
  // A search is in hand, from its first step to its end line.
  bool searching() const { return runner_ && runner_->busy(); }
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
  void BindBrowserArea();
  void LayoutPanes();
  void DragSplitter(int x);
  // Runs a button's handler the way the event loop does: guarded.
  void Click(void (TForm1::*handler)());
  void Deliver(unsigned message);
  void StopBrowser();

  // --- the searches, through the keyword runner (ui/WindowSearch.cpp) ---
  void OpenExports();
  // "검색" (kSearch) and "메인호출" (kFromHome): the search in hand, if any,
  // ends as stopped, and the keyword in the box is searched.
  void Search(run::KeywordRunner::Begin begin);
  // "조회중지".
  void StopClick();
  // The form set to work on a page the operator brought up by hand while no
  // search was in hand: that work is a search of the keyword in the box.
  void Adopt();
  // The keyword in the box, searched by the runner (a run of its own in the
  // archive).
  void StartSearch(run::KeywordRunner::Begin begin);
  void SearchEnded(const run::KeywordReport& k);
  // False, told on the pane and in a box, when the snapshot folder cannot
  // take pictures, or the archive cannot be used.
  bool SnapshotFolderReady();
  bool ArchiveReady();
  bool Ready(const std::optional<std::string>& problem);
  // The search in hand, if any, ends as by "조회중지", told and recorded.
  void EndSearchInHand();
  void MakeRunner();
  void BrowserFailed(const std::string& message);

  QVBoxLayout leftPaneLayout_{&Panel2};
  QVBoxLayout rightPaneLayout_{&Panel1};
  QVBoxLayout logPaneLayout_{&Panel3};

  ui::MemoLogPane pane_{mmURL};
  ui::BarProgress progress_{ProgressBar1};
  ui::LineEditText keyword_{Edit3};
  ui::QueuedErrorBox errors_{*this};
  PaneStream paneStream_{pane_};  // where the runner's lines go
  exports::ExportSet exports_;
  bool exportFailureTold_ = false;
  ui::QtMessageQueue messages_{[this](unsigned message) { Deliver(message); }};
  ui::BrowserSlot browser_;

  WindowOptions options_;
  WindowArchive archive_{options_.run, paneStream_};
  browser::BrowserFactory startBrowser_;
  const run::StopSignals* stop_;
  double scale_ = 1.0;
  int rightPaneWidth_ = 0;
  bool browserFailed_ = false;
  bool closing_ = false;
  bool browserStartedOnce_ = false;
  bool refreshPending_ = false;  // a fresh frame after a resize is on its way

  // Destroyed before the browser they refer to.
  std::unique_ptr<browser::BrowserHost> host_;
  std::unique_ptr<ui::BrowserEventPump> pump_;
  std::unique_ptr<TForm1> form_;
  // The runner of the browser running now, and the form and loop it drives.
  std::unique_ptr<WindowDesk> desk_;
  std::unique_ptr<run::KeywordRunner> runner_;
};

}  // namespace ui
