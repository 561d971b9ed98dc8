#include "ui/MainWindow.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <array>

#include "browser/cdp/Endpoint.h"
#include "keyword/BrowserRequestFor.h"
#include "settings/Options.h"

namespace ui {
namespace {

// The window's layout in pixels at 96 dots per inch, the density at which the
// places of the controls are given; Scaled() fits them to the screen's.
constexpr int kClientWidth = 851, kClientHeight = 653;
constexpr int kOuterWidth = 859, kOuterHeight = 681;
constexpr int kRightPaneWidth = 317;
constexpr int kSplitterWidth = 2;
constexpr int kSplitterMinPane = 30;  // neither pane is dragged narrower
constexpr int kProgressHeight = 17;
constexpr int kStripHeight = 80;

struct Placement {
  int x, y, width, height;
};

// The buttons that search, stop a search or close the window are the
// window's (the form's step machine still does their work, through the
// keyword's runner); the others go to the form's handlers as they are.
enum class Role { kForm, kSearch, kMainCall, kStop, kClose };

struct ButtonSpec {
  QPushButton MainWindow::*button;
  const char* name;
  const char* caption;
  Placement at;
  bool visible;
  Role role;
  void (TForm1::*handler)();  // kForm's; null: none
};

// The control strip's buttons. Those below the strip's 80 pixels are clipped
// away but stay enabled, bound and in the focus order.
// clang-format off
const std::array<ButtonSpec, 12> kButtons{{
    {&MainWindow::btnAuto,         "btnAuto",         "검색",       {88, 24, 75, 21},   true,  Role::kSearch,   nullptr},
    {&MainWindow::Button3,         "Button3",         "종료",       {168, 24, 75, 21},  true,  Role::kClose,    nullptr},
    {&MainWindow::btnCallScript,   "btnCallScript",   "Call Script", {72, 89, 75, 25},  false, Role::kForm,     &TForm1::btnCallScriptClick},
    {&MainWindow::btnGetFormData,  "btnGetFormData",  "Get Form",   {234, 137, 75, 25}, false, Role::kForm,     nullptr},
    {&MainWindow::btnKeywordInput, "btnKeywordInput", "검색어입력", {0, 160, 75, 25},   true,  Role::kForm,     &TForm1::btnKeywordInputClick},
    {&MainWindow::btnSrhSubmit,    "btnSrhSubmit",    "검색어버튼", {0, 184, 75, 25},   true,  Role::kForm,     &TForm1::btnSrhSubmitClick},
    {&MainWindow::btnLogin,        "btnLogin",        "로그인",     {0, 136, 75, 25},   true,  Role::kForm,     &TForm1::btnLoginClick},
    {&MainWindow::btnMain,         "btnMain",         "메인호출",   {0, 112, 75, 25},   true,  Role::kMainCall, nullptr},
    {&MainWindow::Button8,         "Button8",         "조회중지",   {88, 48, 73, 21},   true,  Role::kStop,     nullptr},
    {&MainWindow::btnResultSave,   "btnResultSave",   "결과저장",   {104, 144, 75, 25}, true,  Role::kForm,     &TForm1::btnResultSaveClick},
    {&MainWindow::btnAncSrh,       "btnAncSrh",       "Anc 조회",   {224, 192, 75, 25}, true,  Role::kForm,     &TForm1::btnAncSrhClick},
    {&MainWindow::btnNextPage,     "btnNextPage",     "다음",       {104, 168, 75, 25}, true,  Role::kForm,     &TForm1::btnNextPageClick},
}};
// clang-format on

QFont WindowFont() {
  const QStringList installed = QFontDatabase::families();
  for (const char* family : {"굴림", "Gulim", "NanumGothic"}) {
    const QString name = QString::fromUtf8(family);
    if (installed.contains(name)) return QFont(name, 9);
  }
  return QFont(QStringLiteral("NanumGothic"), 9);
}

void MakePanel(QFrame& panel, const char* name) {
  panel.setObjectName(QString::fromUtf8(name));
  // A raised one-pixel bevel; the frame keeps the panel's contents inside it.
  panel.setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel.setLineWidth(1);
}

void FillPanel(QVBoxLayout& layout) {
  layout.setContentsMargins(0, 0, 0, 0);
  layout.setSpacing(0);
}

}  // namespace

MainWindow::MainWindow(WindowOptions options, browser::BrowserFactory startBrowser,
                       const run::StopSignals* stop, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      startBrowser_(std::move(startBrowser)),
      stop_(stop) {
  CreateWindowFrame();
  CreatePanes();
  CreateStrip();
  form_ = std::make_unique<TForm1>(
      TForm1::Components{browser_, pane_, progress_, Timer1, keyword_, messages_, errors_},
      options_.settings, options_.snapshots);
  BindControls();
  OpenExports();
  BindBrowserArea();
  LayoutPanes();
  // Told as the window opens, as `harvester run` tells them before it starts.
  (void)SnapshotFolderReady();
  (void)ArchiveReady();
}

MainWindow::~MainWindow() {
  closing_ = true;
  EndSearchInHand();
  StopBrowser();
  exports_.Flush();
  form_.reset();
}

int MainWindow::Scaled(int designPixels) const {
  return qRound(designPixels * scale_);
}

void MainWindow::CreateWindowFrame() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  scale_ = logicalDpiX() / 96.0;
  setFont(WindowFont());
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  resize(Scaled(kClientWidth), Scaled(kClientHeight));
  // Centred on the desktop by the outer size, frame and title bar included.
  if (const QScreen* desktop = screen()) {
    const QSize outer(Scaled(kOuterWidth), Scaled(kOuterHeight));
    move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, outer, desktop->geometry())
             .topLeft());
  }
  rightPaneWidth_ = Scaled(kRightPaneWidth);
}

void MainWindow::CreatePanes() {
  MakePanel(Panel1, "Panel1");
  MakePanel(Panel2, "Panel2");
  MakePanel(Panel3, "Panel3");
  MakePanel(Panel4, "Panel4");

  WebBrowser.setObjectName(QStringLiteral("WebBrowser"));
  ProgressBar1.setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1.setRange(0, 100);
  ProgressBar1.setValue(0);
  ProgressBar1.setTextVisible(false);
  ProgressBar1.setFixedHeight(Scaled(kProgressHeight));
  FillPanel(leftPaneLayout_);
  leftPaneLayout_.addWidget(&WebBrowser, 1);
  leftPaneLayout_.addWidget(&ProgressBar1, 0);

  Splitter1.setObjectName(QStringLiteral("Splitter1"));
  Splitter1.onDragged = [this](int x) { DragSplitter(x); };

  Panel4.setFixedHeight(Scaled(kStripHeight));
  FillPanel(rightPaneLayout_);
  rightPaneLayout_.addWidget(&Panel4, 0);
  rightPaneLayout_.addWidget(&Panel3, 1);

  mmURL.setObjectName(QStringLiteral("mmURL"));
  mmURL.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmURL.setPlainText(QStringLiteral("mmURL"));
  FillPanel(logPaneLayout_);
  logPaneLayout_.addWidget(&mmURL);

  Timer1.setObjectName(QStringLiteral("Timer1"));
}

void MainWindow::CreateStrip() {
  auto place = [this](QWidget& control, const char* name, Placement at) {
    control.setObjectName(QString::fromUtf8(name));
    control.setGeometry(Scaled(at.x), Scaled(at.y), Scaled(at.width), Scaled(at.height));
  };
  place(edtSrh, "edtSrh", {0, 0, 241, 20});
  place(Edit3, "Edit3", {0, 24, 86, 20});
  Edit3.setText(QString::fromUtf8(run::kDefaultKeyword.data(),
                                  static_cast<qsizetype>(run::kDefaultKeyword.size())));
  place(ComboBox1, "ComboBox1", {0, 48, 81, 22});
  // Editable, so that the operator can type a category the list lacks.
  ComboBox1.setEditable(true);
  for (const char* item : {"영화", "드라마", "동영상", "게임", "애니"})
    ComboBox1.addItem(QString::fromUtf8(item));
  ComboBox1.setCurrentIndex(0);

  for (const ButtonSpec& spec : kButtons) {
    QPushButton& button = this->*spec.button;
    place(button, spec.name, spec.at);
    button.setText(QString::fromUtf8(spec.caption));
    button.setAutoDefault(false);
    if (!spec.visible) button.setVisible(false);
  }

  // The focus order of the form, tab order 0 to 14.
  QWidget* const order[] = {&edtSrh,        &Edit3,         &btnAuto,        &Button3,
                            &ComboBox1,     &btnCallScript, &btnGetFormData, &btnKeywordInput,
                            &btnSrhSubmit,  &btnLogin,      &btnMain,        &Button8,
                            &btnResultSave, &btnAncSrh,     &btnNextPage};
  for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void MainWindow::BindControls() {
  for (const ButtonSpec& spec : kButtons) {
    QPushButton& button = this->*spec.button;
    switch (spec.role) {
      case Role::kSearch:
        connect(&button, &QPushButton::clicked, this,
                [this] { Search(run::KeywordRunner::Begin::kSearch); });
        break;
      case Role::kMainCall:
        connect(&button, &QPushButton::clicked, this,
                [this] { Search(run::KeywordRunner::Begin::kFromHome); });
        break;
      case Role::kStop:
        connect(&button, &QPushButton::clicked, this, &MainWindow::StopClick);
        break;
      case Role::kClose:
        connect(&button, &QPushButton::clicked, this, &MainWindow::Button3Click);
        break;
      case Role::kForm:
        if (spec.handler) {
          connect(&button, &QPushButton::clicked, this, [this, spec] { Click(spec.handler); });
        }
        break;
    }
  }
}

void MainWindow::BindBrowserArea() {
  WebBrowser.onResized = [this](int width, int height) {
    browser_.SetSize(width, height);
    // One fresh frame for the sizes a loop turn brings (a drag brings many).
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
      refreshPending_ = false;
      if (host_ && !browserFailed_) host_->RefreshFrame();
    });
  };
  WebBrowser.onMouse = [this](const std::string& type, int x, int y, const std::string& button,
                              int clicks, int dx, int dy, int modifiers) {
    if (host_ && !browserFailed_) host_->MouseEvent(type, x, y, button, clicks, dx, dy, modifiers);
  };
  WebBrowser.onKey = [this](const std::string& type, const ui::KeyInput& key) {
    if (host_ && !browserFailed_)
      host_->KeyEvent(type, key.key, key.code, key.text, key.windowsKeyCode, key.modifiers);
  };
  browser_.OnBrowserFailed = [this](const std::string& message) { BrowserFailed(message); };
}

void MainWindow::LayoutPanes() {
  // The right pane keeps its width; the left pane takes what is left.
  const int splitter = Scaled(kSplitterWidth);
  const int right = std::min(rightPaneWidth_, std::max(0, width() - splitter));
  const int left = std::max(0, width() - right - splitter);
  Panel2.setGeometry(0, 0, left, height());
  Splitter1.setGeometry(left, 0, splitter, height());
  Panel1.setGeometry(left + splitter, 0, right, height());
}

void MainWindow::DragSplitter(int x) {
  const int splitter = Scaled(kSplitterWidth);
  const int least = Scaled(kSplitterMinPane);
  const int most = width() - splitter - least;
  if (most < least) return;
  rightPaneWidth_ = std::clamp(width() - splitter - x, least, most);
  LayoutPanes();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutPanes();
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  closing_ = false;
  // Started from the loop once the window is up: a browser takes a moment to
  // start, and the window should not sit blank meanwhile.
  if (!browserStartedOnce_)
    QTimer::singleShot(0, this, [this] {
      if (!browserStartedOnce_ && !closing_) StartBrowser();
    });
}

bool MainWindow::StartBrowser() {
  if (host_ && !browserFailed_) return true;
  const bool replacing = browserStartedOnce_;
  browserStartedOnce_ = true;
  StopBrowser();
  leftPaneLayout_.activate();
  // The window's browser is as large as the pane that shows it.
  browser::BrowserRequest request =
      run::BrowserRequestFor(options_.run, options_.run.browserEndpoint);
  request.width = WebBrowser.width();
  request.height = WebBrowser.height();
  std::string error;
  std::unique_ptr<browser::BrowserHost> host =
      startBrowser_ ? startBrowser_(request, error) : nullptr;
  if (!host) {
    errors_.ShowError(error.empty() ? "the browser could not start" : error);
    return false;
  }
  host_ = std::move(host);
  browserFailed_ = false;
  if (!request.endpoint.empty()) {
    pane_.Add(text::ToAnsi("browser: a context of our own in " +
                           browser::cdp::RedactEndpoint(request.endpoint)));
  }
  browser_.Attach(host_->Browser());
  host_->SetFrameSink([this](const std::string& imageBytes) { WebBrowser.ShowFrame(imageBytes); });
  pump_ = std::make_unique<ui::BrowserEventPump>(*host_);
  MakeRunner();
  // The pages of the browser that failed are gone with it: a new run starts
  // from the home page.
  if (replacing) nStep = 0;
  return true;
}

void MainWindow::StopBrowser() {
  // The runner gives the browser's events back to the form before it goes.
  runner_.reset();
  desk_.reset();
  if (form_) {
    // Handles into the old browser must go before the browser does.
    form_->pTarget.reset();
    form_->pMainDoc.reset();
    form_->pTopDoc.reset();
  }
  pump_.reset();
  if (host_) host_->SetFrameSink(nullptr);
  browser_.Detach();
  host_.reset();
  WebBrowser.ClearFrame();
}

void MainWindow::Click(void (TForm1::*handler)()) {
  if (!form_ || closing_) return;
  form_->Guarded([this, handler] { (form_.get()->*handler)(); });
}

void MainWindow::Deliver(unsigned message) {
  if (!form_ || closing_) return;
  const bool stepMessage = message >= WM_STEP_LOGIN && message <= WM_STEP_RESULT;
  if (stepMessage && runner_ && !runner_->busy() && nStep != STEP_STOP) Adopt();
  form_->DeliverMessage(message);
}

void MainWindow::Button3Click() {
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The run ends with the window: no pending tick, queued message or page
  // still loading acts after this.
  closing_ = true;
  Timer1.SetEnabled(false);
  EndSearchInHand();
  StopBrowser();
  QWidget::closeEvent(event);
}

}  // namespace ui
