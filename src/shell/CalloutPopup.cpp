/*
 * Places and draws a callout around one content widget. SetContent moves the panel into the
 * frame's layout, and Popup sizes the frame to fit it and moves it just right of the owner's
 * rectangle. paintEvent draws the rounded body joined with the left pointer, and the show and hide
 * events report to the one registered callback.
 */
#include "shell/CalloutPopup.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

CalloutPopup::CalloutPopup(QWidget* parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  // The left margin of kArrow + 6 = 14 pixels keeps the content clear of the pointer.
  layout->setContentsMargins(kArrow + 6, 6, 6, 6);
}

void CalloutPopup::SetContent(QWidget* content) {
  if (content_ == content) return;
  if (content_) content_->hide();
  content_ = content;
  if (!content) return;
  content->setParent(this);
  layout()->addWidget(content);
  content->show();
}

void CalloutPopup::Popup(QWidget* owner, const QRect& rect) {
  adjustSize();
  move(owner->mapToGlobal(QPoint(rect.right() + 1, rect.top())));
  show();
  raise();
}

void CalloutPopup::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF body = QRectF(rect()).adjusted(kArrow + 0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(body, kRadius, kRadius);
  // The pointer on the left, near the top, towards the owner.
  QPainterPath arrow;
  const qreal y = 14;
  arrow.moveTo(body.left() + 1, y - kArrow);
  arrow.lineTo(0.5, y);
  arrow.lineTo(body.left() + 1, y + kArrow);
  arrow.closeSubpath();
  // Uniting the two shapes makes the outline run around body and pointer as one shape.
  path = path.united(arrow);
  p.setPen(QPen(Qt::white, 1.5));
  p.setBrush(QColor(52, 61, 79));
  p.drawPath(path);
}

void CalloutPopup::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  if (onShownChanged_) onShownChanged_(true);
}

void CalloutPopup::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  if (onShownChanged_) onShownChanged_(false);
}

// A 100×30 button gives right 89 and top 4 instead of 99 and 0.
QRect CalloutRect(const QWidget* button) {
  QRect r = button->rect();
  r.setRight(r.right() - 10);
  r.setTop(r.top() + 4);
  return r;
}
