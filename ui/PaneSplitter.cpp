/*
 * Turns a left-button drag on the bar into positions for its left edge: the press notes the grip,
 * each move reports through onDragged, and the release ends the drag.
 */
#include "ui/PaneSplitter.h"

#include <QMouseEvent>

namespace ui {

PaneSplitter::PaneSplitter(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::SplitHCursor);
  setFocusPolicy(Qt::NoFocus);
}

void PaneSplitter::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  // Subtracted from the pointer later: gripped at 3, a pointer at x 203 in the parent reports 200.
  grabOffset_ = event->position().toPoint().x();
}

void PaneSplitter::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  // In the parent's coordinates: the bar itself moves while it is dragged.
  const int x = mapToParent(event->position().toPoint()).x() - grabOffset_;
  if (onDragged) onDragged(x);
}

void PaneSplitter::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

}  // namespace ui
