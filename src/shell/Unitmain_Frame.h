// The main window draws its own frame: it has none from the window manager, is moved by dragging its top
// bar and resized from its edges, through the window system where it offers that, else by itself.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWindow>

class QWidget;

// Width in pixels of the band along the window's edges that resizes it.
inline constexpr int kResizeBorder = 5;

// The edges within border pixels of pos in a window of that size; none outside it or in its middle.
Qt::Edges FrameEdgesAt(QSize windowSize, QPoint pos, int border);
// The geometry after dragging the given edges of start by delta, never smaller than minimum; the opposite
// edges stay where they were.
QRect ResizedGeometry(const QRect& start, Qt::Edges edges, QPoint delta, QSize minimum);
// Where a window that would like preferred size opens on a screen's available area: shrunk to fit it (not
// below minimum) and centred on it; a window larger than the area starts at its top left corner.
QRect StartGeometry(const QRect& available, QSize preferred, QSize minimum);

// Watches the mouse on a frameless top-level window: a left press in the edge band starts a resize, a drag
// that starts on the grip widget itself (not on one of its children) moves the window. Neither while the
// window is maximised.
class FramelessFrame : public QObject {
 public:
  FramelessFrame(QWidget* window, QWidget* grip);
  ~FramelessFrame() override;

  // Hooks the window's native window; call once it exists (the window has been shown).
  void Attach();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Drag { None, MovePending, Moving, Resizing };
  void SetEdgeCursor(Qt::Edges edges);
  void EndDrag();

  QWidget* window_;
  QWidget* grip_;
  QPointer<QWindow> handle_;  // remade when the window is re-created
  Drag drag_ = Drag::None;
  Qt::Edges edges_;
  QPoint pressGlobal_;
  QRect startGeometry_;
  bool cursorOverridden_ = false;
};
