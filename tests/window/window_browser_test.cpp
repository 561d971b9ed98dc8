// The browser area: its size follows the splitter and the window, it paints
// the browser's frames, and the operator's mouse and keys reach the page.
#include <QBuffer>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QTest>
#include <QTextBlock>
#include <QWheelEvent>

#include "WindowTestSupport.h"

namespace windowtest {
namespace {

// Drives the open window with synthetic splitter drags, resizes, frames, mouse, key and
// input-method events, and checks both the widgets' geometry and what the recording browser was
// told. Sizes are read from the browser's list of reported sizes, input from the text lines in its
// journal, and painting from pixels of a grabbed widget. Each test opens its own window through
// the WindowTest fixture; a start failure has to be set up before Open().
void Drag(QWidget& bar, int dx) {
  const QPoint from(1, 300);
  QTest::mousePress(&bar, Qt::LeftButton, {}, from);
  const QPointF to = QPointF(from + QPoint(dx, 0));
  // A move is caused by no button, so the first argument is NoButton; the held left button goes in
  // the second, which is what marks this as a drag.
  QMouseEvent move(QEvent::MouseMove, to, bar.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(&bar, &move);
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, from + QPoint(dx, 0));
}

// Widths add up to 851: page pane 432, splitter 2, right pane 417. The right pane starts at 317
// and gains the 100 pixels dragged; the page is 2 narrower than its pane, so 430.
TEST_F(WindowTest, DraggingTheSplitterLeftWidensTheRightPaneAndShrinksThePage) {
  ui::MainWindow& w = Open();
  Drag(w.Splitter1, -100);
  EXPECT_EQ(w.Panel1.geometry(), QRect(434, 0, 417, 653));
  EXPECT_EQ(w.Splitter1.geometry(), QRect(432, 0, 2, 653));
  EXPECT_EQ(w.Panel2.width(), 432);
  EXPECT_EQ(w.WebBrowser.size(), QSize(430, 634));
  EXPECT_EQ(w.ProgressBar1.width(), 430);
  EXPECT_EQ(w.mmURL.width(), 413);
  // Stops here if no size was reported, as back() on an empty vector is undefined.
  ASSERT_FALSE(Browser().sizes.empty());
  EXPECT_EQ(Browser().sizes.back(), std::make_pair(430, 634));
  EXPECT_EQ(Browser().Width(), 430);
}

TEST_F(WindowTest, SplitterKeepsThirtyPixelsForEachPane) {
  ui::MainWindow& w = Open();
  Drag(w.Splitter1, 1000);
  EXPECT_EQ(w.Panel1.width(), 30);
  // The bar now stands at the far right, so the distance is large enough to overshoot the left
  // limit from there. The page gets 30 - 2 = 28.
  Drag(w.Splitter1, -2000);
  EXPECT_EQ(w.Panel2.width(), 30);
  EXPECT_EQ(Browser().sizes.back(), std::make_pair(28, 634));
}

// The window grows from 851x653 by 200 and 100. The right pane keeps its 317, so the page takes it
// all: 530x634 becomes 730x734.
TEST_F(WindowTest, ResizingTheWindowResizesOnlyThePage) {
  ui::MainWindow& w = Open();
  w.resize(1051, 753);
  Pump();
  EXPECT_EQ(w.Panel1.width(), 317);
  EXPECT_EQ(w.WebBrowser.size(), QSize(730, 734));
  EXPECT_EQ(Browser().sizes.back(), std::make_pair(730, 734));
}

// PNG is lossless, so a painted frame can be compared with the exact colour.
std::string Png(QColor colour, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// JPEG is lossy even at quality 95, so tests compare its colours with thresholds.
std::string Jpeg(QColor colour, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 95);
  return bytes.toStdString();
}

// grab() renders the widget through its own painting, so this reads what the operator would see,
// not the stored frame.
QColor Centre(QWidget& area) {
  const QImage shot = area.grab().toImage();
  return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

TEST_F(WindowTest, PaintsTheBrowsersFramesScaledToTheArea) {
  ui::MainWindow& w = Open();
  EXPECT_EQ(Centre(w.WebBrowser), QColor(Qt::white));
  ASSERT_TRUE(browsers.current->frameSink);

  // About a tenth of the area in each direction: drawn unscaled, it would leave the corners
  // checked below white.
  browsers.current->frameSink(Png(Qt::red, QSize(53, 63)));
  EXPECT_EQ(Centre(w.WebBrowser), QColor(Qt::red));
  const QImage shot = w.WebBrowser.grab().toImage();
  EXPECT_EQ(shot.pixelColor(2, 2), QColor(Qt::red)) << "a small frame fills the whole area";
  EXPECT_EQ(shot.pixelColor(shot.width() - 3, shot.height() - 3), QColor(Qt::red));

  browsers.current->frameSink(Jpeg(Qt::blue, QSize(530, 634)));
  const QColor jpegBlue = Centre(w.WebBrowser);
  EXPECT_LT(jpegBlue.red(), 30);
  EXPECT_GT(jpegBlue.blue(), 220);

  // Bytes that are no picture leave the last frame in place.
  EXPECT_FALSE(w.WebBrowser.ShowFrame("not an image"));
  EXPECT_GT(Centre(w.WebBrowser).blue(), 220);
}

TEST_F(WindowTest, MouseInTheAreaReachesThePageAtTheSamePoint) {
  ui::MainWindow& w = Open();
  QTest::mousePress(&w.WebBrowser, Qt::LeftButton, {}, QPoint(30, 40));
  QTest::mouseRelease(&w.WebBrowser, Qt::LeftButton, {}, QPoint(30, 40));
  QMouseEvent move(QEvent::MouseMove, QPointF(50, 60), w.WebBrowser.mapToGlobal(QPointF(50, 60)),
                   Qt::NoButton, Qt::NoButton, Qt::ShiftModifier);
  QCoreApplication::sendEvent(&w.WebBrowser, &move);
  // The pixel delta is left empty, so only the angle delta of 120 carries the scroll. The page
  // counts downwards, so it is expected as -120.
  QWheelEvent wheel(QPointF(70, 80), w.WebBrowser.mapToGlobal(QPointF(70, 80)), QPoint(),
                    QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&w.WebBrowser, &wheel);
  // A double click as Qt reports it: press, release, double-click, release.
  QTest::mousePress(&w.WebBrowser, Qt::RightButton, Qt::ControlModifier, QPoint(5, 6));
  QTest::mouseRelease(&w.WebBrowser, Qt::RightButton, Qt::ControlModifier, QPoint(5, 6));
  // Qt sends the double-click event in place of a second press; the page must still get a press,
  // with click count 2.
  QTest::mouseDClick(&w.WebBrowser, Qt::RightButton, Qt::ControlModifier, QPoint(5, 6));
  QTest::mouseRelease(&w.WebBrowser, Qt::RightButton, Qt::ControlModifier, QPoint(5, 6));

  const std::vector<std::string> expected = {
      "mousePressed 30,40 left x1 d0,0 m0", "mouseReleased 30,40 left x1 d0,0 m0",
      "mouseMoved 50,60 none x0 d0,0 m8",   "mouseWheel 70,80 none x0 d0,-120 m0",
      "mousePressed 5,6 right x1 d0,0 m2",  "mouseReleased 5,6 right x1 d0,0 m2",
      "mousePressed 5,6 right x2 d0,0 m2",  "mouseReleased 5,6 right x2 d0,0 m2"};
  EXPECT_EQ(browsers.journal->input, expected);
}

TEST_F(WindowTest, KeysAndComposedHangulInTheAreaReachThePage) {
  ui::MainWindow& w = Open();
  QTest::keyClick(&w.WebBrowser, Qt::Key_A);
  QTest::keyClick(&w.WebBrowser, Qt::Key_Return);
  // A committed composition comes with no key press or release, so the page gets a single "char"
  // entry with no code and key code 0.
  QInputMethodEvent composed;
  composed.setCommitString(QStringLiteral("한"));
  QCoreApplication::sendEvent(&w.WebBrowser, &composed);

  const std::vector<std::string> expected = {
      "keyDown key=a code=KeyA text=a vk=65 m0", "keyUp key=a code=KeyA text= vk=65 m0",
      "keyDown key=Enter code=Enter text=\r vk=13 m0", "keyUp key=Enter code=Enter text= vk=13 m0",
      "char key=한 code= text=한 vk=0 m0"};
  EXPECT_EQ(browsers.journal->input, expected);
}

TEST_F(WindowTest, InputWithoutARunningBrowserGoesNowhere) {
  browsers.failures = {"no browser (test)"};
  ui::MainWindow& w = Open();
  QTest::mouseClick(&w.WebBrowser, Qt::LeftButton, {}, QPoint(3, 3));
  QTest::keyClick(&w.WebBrowser, Qt::Key_B);
  EXPECT_TRUE(browsers.journal->input.empty());
  // The one error is the failed start; the click and the key add none.
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(WindowTest, LogPaneShowsCodePageLinesWithTheirOwnLineEndsAsOneBreakEach) {
  ui::MainWindow& w = Open();
  // "\n\r" must count as one break: it leaves one empty line after "mmURL", where two breaks would
  // leave two. The code-page bytes of the second call must come back as the same Hangul.
  ui::LogPane& pane = w.form().mmURL;
  pane.Add("\n\r==============>[Page Loading Completed!!!] nStep:[10]");
  pane.Add(text::ToAnsi("검색 결과"));
  pane.Add("a\r\nb\rc");
  EXPECT_EQ(PaneLines(w.mmURL),
            (std::vector<std::string>{"mmURL", "",
                                      "==============>[Page Loading Completed!!!] nStep:[10]",
                                      "검색 결과", "a", "b", "c"}));
}

}  // namespace
}  // namespace windowtest
