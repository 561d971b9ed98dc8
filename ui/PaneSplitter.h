// Splitter1: the thin bar between the window's left and right panes. It is a
// sibling of the panes, not a QSplitter around them, because the window lays
// the panes out itself (the right pane keeps its width when the window is
// resized, the left one takes the rest): dragging the bar only reports where
// its left edge should go, and the window places the panes around it.
#pragma once

#include <QWidget>
#include <functional>

namespace ui {

class PaneSplitter : public QWidget {
  Q_OBJECT
 public:
  explicit PaneSplitter(QWidget* parent = nullptr);

  // The new x of the bar's left edge in the parent, while the drag goes on.
  std::function<void(int x)> onDragged;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool dragging_ = false;
  int grabOffset_ = 0;  // where in the bar the drag started
};

}  // namespace ui
