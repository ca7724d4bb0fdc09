/*
 * Gives a frameless window the moving and resizing that a window-manager frame would give. An
 * event filter on the window's native handle turns a left-button press on the border band into a
 * resize, and a press on the grip widget into a move. It asks the window system first and falls
 * back to setting the geometry itself from the press point and the geometry at the press. The free
 * helpers compute the edges under a point, the clamped resize and the centred start geometry.
 * Attach must run once the native handle exists.
 */
#include "shell/Unitmain_Frame.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>

// Points outside the window give no edges; near a corner two edges apply. Example: a window of
// 800×600 with border 5 and a point at (2, 598) gives Left and Bottom.
Qt::Edges FrameEdgesAt(QSize windowSize, QPoint pos, int border) {
  Qt::Edges edges;
  if (pos.x() < 0 || pos.y() < 0 || pos.x() >= windowSize.width() || pos.y() >= windowSize.height())
    return edges;
  if (pos.x() < border) edges |= Qt::LeftEdge;
  if (pos.x() >= windowSize.width() - border) edges |= Qt::RightEdge;
  if (pos.y() < border) edges |= Qt::TopEdge;
  if (pos.y() >= windowSize.height() - border) edges |= Qt::BottomEdge;
  return edges;
}

// The dragged edge stops where the size would drop below the minimum, and the opposite edge stays
// put. Example: left 100, right 499, minimum width 300 and a delta of +150 give left min(250, 200)
// = 200, a width of 300.
QRect ResizedGeometry(const QRect& start, Qt::Edges edges, QPoint delta, QSize minimum) {
  QRect g = start;
  if (edges & Qt::LeftEdge)
    g.setLeft(std::min(start.left() + delta.x(), start.right() + 1 - minimum.width()));
  if (edges & Qt::RightEdge)
    g.setRight(std::max(start.right() + delta.x(), start.left() + minimum.width() - 1));
  if (edges & Qt::TopEdge) g.setTop(std::min(start.top() + delta.y(), start.bottom() + 1 - minimum.height()));
  if (edges & Qt::BottomEdge)
    g.setBottom(std::max(start.bottom() + delta.y(), start.top() + minimum.height() - 1));
  return g;
}

QRect StartGeometry(const QRect& available, QSize preferred, QSize minimum) {
  // The minimum wins over the screen: a window that cannot fit is given its minimum size, and the
  // max(0) below pins it to the available area's top-left corner.
  QSize size = preferred.boundedTo(available.size()).expandedTo(minimum);
  // Example: with the available area 1920×1040 at (0, 0) and a size of 1000×700, x = 460 and y =
  // 170.
  int x = available.x() + std::max(0, (available.width() - size.width()) / 2);
  int y = available.y() + std::max(0, (available.height() - size.height()) / 2);
  return QRect(QPoint(x, y), size);
}

FramelessFrame::FramelessFrame(QWidget* window, QWidget* grip)
    : QObject(window), window_(window), grip_(grip) {}

FramelessFrame::~FramelessFrame() {
  // Pops the override cursor if one is set, so a closed window leaves none behind.
  SetEdgeCursor({});
}

void FramelessFrame::Attach() {
  QWindow* handle = window_->windowHandle();
  // showEvent calls this on every show; the filter moves only when the window gets a new native
  // handle.
  if (!handle || handle == handle_) return;
  if (handle_) handle_->removeEventFilter(this);
  handle_ = handle;
  handle_->installEventFilter(this);
}

void FramelessFrame::SetEdgeCursor(Qt::Edges edges) {
  if (!edges) {
    // At most one override is pushed at a time, so one restore removes it.
    if (cursorOverridden_) QGuiApplication::restoreOverrideCursor();
    cursorOverridden_ = false;
    return;
  }
  Qt::CursorShape shape = Qt::SizeVerCursor;
  const bool left = edges & Qt::LeftEdge, right = edges & Qt::RightEdge;
  const bool top = edges & Qt::TopEdge, bottom = edges & Qt::BottomEdge;
  if ((left && top) || (right && bottom))
    shape = Qt::SizeFDiagCursor;
  else if ((right && top) || (left && bottom))
    shape = Qt::SizeBDiagCursor;
  else if (left || right)
    shape = Qt::SizeHorCursor;
  if (cursorOverridden_)
    QGuiApplication::changeOverrideCursor(shape);
  else
    QGuiApplication::setOverrideCursor(shape);
  cursorOverridden_ = true;
}

void FramelessFrame::EndDrag() {
  drag_ = Drag::None;
  edges_ = {};
}

bool FramelessFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched != handle_) return false;
  const bool maximised = window_->isMaximized() || window_->isFullScreen();
  switch (event->type()) {
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      // Measured from the press, against the geometry saved at the press.
      const QPoint delta = me->globalPosition().toPoint() - pressGlobal_;
      // The button may have been released outside the window, so a move without it ends any drag
      // and only updates the edge cursor.
      if (drag_ == Drag::None || !(me->buttons() & Qt::LeftButton)) {
        EndDrag();
        SetEdgeCursor(maximised ? Qt::Edges()
                                : FrameEdgesAt(window_->size(), me->position().toPoint(), kResizeBorder));
        return false;
      }
      if (drag_ == Drag::MovePending) {
        // Below the drag distance the event is passed on, so a plain click on the bar stays a
        // click.
        if (delta.manhattanLength() < QApplication::startDragDistance()) return false;
        if (handle_->startSystemMove()) {
          EndDrag();  // the window system moves it from here on
          return true;
        }
        drag_ = Drag::Moving;
      }
      if (drag_ == Drag::Moving)
        window_->move(startGeometry_.topLeft() + delta);
      else
        window_->setGeometry(ResizedGeometry(startGeometry_, edges_, delta,
                                             window_->minimumSizeHint().expandedTo(window_->minimumSize())));
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      EndDrag();
      if (me->button() != Qt::LeftButton || maximised) return false;
      const QPoint pos = me->position().toPoint();
      pressGlobal_ = me->globalPosition().toPoint();
      startGeometry_ = window_->geometry();
      if (Qt::Edges edges = FrameEdgesAt(window_->size(), pos, kResizeBorder)) {
        // When the window system takes the resize, drag_ stays None; the press is consumed either
        // way.
        if (!handle_->startSystemResize(edges)) {
          drag_ = Drag::Resizing;
          edges_ = edges;
        }
        return true;
      }
      // Only the bar itself: its buttons and labels keep their clicks.
      if (window_->childAt(pos) == grip_) drag_ = Drag::MovePending;
      return false;
    }
    case QEvent::MouseButtonRelease: {
      const bool dragged = drag_ == Drag::Moving || drag_ == Drag::Resizing;
      EndDrag();
      // The release is consumed only after a move or resize done here; otherwise the widget under
      // the pointer receives it.
      return dragged;
    }
    case QEvent::Leave:
      // During a drag the pointer can leave the window, so the cursor stays until the drag ends.
      if (drag_ == Drag::None) SetEdgeCursor({});
      return false;
    default:
      return false;
  }
}
