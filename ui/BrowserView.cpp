#include "ui/BrowserView.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace ui {

BrowserView::BrowserView(QWidget* parent) : QWidget(parent) {
  // Hover effects of the page need moves without a button held.
  setMouseTracking(true);
  // A click puts the keyboard into the page; Tab still walks the window's
  // controls, whose order the page must not join.
  setFocusPolicy(Qt::ClickFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

bool BrowserView::ShowFrame(const std::string& imageBytes) {
  QImage decoded;
  if (!decoded.loadFromData(reinterpret_cast<const uchar*>(imageBytes.data()),
                            static_cast<int>(imageBytes.size())))
    return false;
  frame_ = std::move(decoded);
  gone_.clear();
  update();
  return true;
}

void BrowserView::ClearFrame() {
  frame_ = QImage();
  gone_.clear();
  update();
}

void BrowserView::ShowGone(const QString& why) {
  frame_ = QImage();
  gone_ = why;
  update();
}

void BrowserView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (!gone_.isEmpty()) {
    // A page left standing would pass for a browser that still works.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, gone_);
    return;
  }
  if (frame_.isNull()) return;
  // A frame made before the area was resized is stretched to the area until
  // one of the new size arrives.
  if (frame_.size() != size()) painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), frame_);
}

void BrowserView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (onResized) onResized(width(), height());
}

void BrowserView::Mouse(const char* type, const QMouseEvent& event, const std::string& button,
                        int clickCount) {
  if (!onMouse) return;
  const QPoint p = event.position().toPoint();
  onMouse(type, p.x(), p.y(), button, clickCount, 0, 0, BrowserModifiers(event.modifiers()));
}

void BrowserView::mousePressEvent(QMouseEvent* event) {
  clickCount_ = 1;
  Mouse("mousePressed", *event, ButtonName(event->button()), clickCount_);
}

void BrowserView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt reports the second press of a double click as this event.
  clickCount_ = 2;
  Mouse("mousePressed", *event, ButtonName(event->button()), clickCount_);
}

void BrowserView::mouseReleaseEvent(QMouseEvent* event) {
  Mouse("mouseReleased", *event, ButtonName(event->button()), clickCount_);
}

void BrowserView::mouseMoveEvent(QMouseEvent* event) {
  Mouse("mouseMoved", *event, HeldButtonName(event->buttons()), 0);
}

void BrowserView::wheelEvent(QWheelEvent* event) {
  if (!onMouse) return;
  const QPoint p = event->position().toPoint();
  // Qt counts a turn away from the operator as positive; the page scrolls up
  // for a negative delta.
  const QPoint turn = event->angleDelta();
  onMouse("mouseWheel", p.x(), p.y(), "none", 0, -turn.x(), -turn.y(),
          BrowserModifiers(event->modifiers()));
  event->accept();
}

void BrowserView::keyPressEvent(QKeyEvent* event) {
  if (onKey) onKey("keyDown", MapKey(event->key(), event->modifiers(), event->text()));
  event->accept();
}

void BrowserView::keyReleaseEvent(QKeyEvent* event) {
  if (onKey) {
    KeyInput key = MapKey(event->key(), event->modifiers(), event->text());
    key.text.clear();  // a release types nothing
    onKey("keyUp", key);
  }
  event->accept();
}

void BrowserView::inputMethodEvent(QInputMethodEvent* event) {
  // Hangul typed through an input method arrives composed; the page receives
  // each committed piece as typed text.
  if (!event->commitString().isEmpty() && onKey) {
    KeyInput typed;
    typed.text = event->commitString().toStdString();
    typed.key = typed.text;
    onKey("char", typed);
  }
  event->accept();
}

}  // namespace ui
