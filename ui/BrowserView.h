// The browser area of the window (WebBrowser): paints the browser's live
// frames scaled to the widget and hands the operator's mouse and keys to the
// browser, so that the page can be used by hand as in a browser window.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <string>

#include "ui/BrowserInput.h"

namespace ui {

class BrowserView : public QWidget {
  Q_OBJECT
 public:
  explicit BrowserView(QWidget* parent = nullptr);

  // Shows one frame, JPEG or PNG bytes. False, and the last frame kept, when
  // the bytes are not an image.
  bool ShowFrame(const std::string& imageBytes);
  // Back to the empty area of a browser that shows no page.
  void ClearFrame();
  // The browser is gone: its last page is no longer shown, `why` is.
  void ShowGone(const QString& why);
  const QImage& frame() const { return frame_; }
  // What the area says of a browser that is gone; empty while one runs.
  const QString& gone() const { return gone_; }

  // The area's new size in pixels (the page's viewport follows it).
  std::function<void(int width, int height)> onResized;
  // type: "mousePressed", "mouseReleased", "mouseMoved", "mouseWheel".
  std::function<void(const std::string& type, int x, int y, const std::string& button,
                     int clickCount, int deltaX, int deltaY, int modifiers)>
      onMouse;
  // type: "keyDown", "keyUp", "char".
  std::function<void(const std::string& type, const KeyInput& key)> onKey;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  void Mouse(const char* type, const QMouseEvent& event, const std::string& button, int clickCount);
  QImage frame_;
  QString gone_;
  int clickCount_ = 1;
};

}  // namespace ui
