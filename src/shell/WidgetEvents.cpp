/*
 * Each hook is a small QObject made a child of the watched object, which filters events of one
 * type for it, so the hook and its function are destroyed with that object. OnEvent is the base
 * that AfterEvent, OnClick and OnDoubleClick build on. Qt calls the filter installed last first,
 * so hooks on the same object run in reverse order of installation.
 */
#include "shell/WidgetEvents.h"

#include <QMouseEvent>
#include <QPointer>

namespace {

class EventHook : public QObject {
 public:
  EventHook(QObject* watched, QEvent::Type type, std::function<bool(QEvent*)> fn)
      : QObject(watched), type_(type), fn_(std::move(fn)) {
    watched->installEventFilter(this);
  }

  // Events of other types pass through untouched. For the chosen type, fn's result alone decides
  // whether the event stops here.
  bool eventFilter(QObject*, QEvent* event) override { return event->type() == type_ && fn_(event); }

 private:
  QEvent::Type type_;
  std::function<bool(QEvent*)> fn_;
};

bool IsLeft(QEvent* e) {
  return static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
}

}  // namespace

void OnEvent(QObject* watched, QEvent::Type type, std::function<bool(QEvent*)> fn) {
  new EventHook(watched, type, std::move(fn));
}

void AfterEvent(QWidget* watched, QEvent::Type type, std::function<void()> fn) {
  QPointer<QWidget> target(watched);
  OnEvent(watched, type, [target, fn = std::move(fn)](QEvent* e) {
    // The widget's own handling first (the filter is not called again for this direct call).
    static_cast<QObject*>(target.data())->event(e);
    if (target) fn();
    return true;
  });
}

void OnClick(QWidget* watched, std::function<void()> fn) {
  // Taking the press makes the release come back here, also when it started on a child.
  OnEvent(watched, QEvent::MouseButtonPress, [](QEvent* e) {
    if (!IsLeft(e)) return false;
    e->accept();
    return true;
  });
  // The release is accepted even outside the widget, so it does not travel on to the parent. fn
  // runs only when the pointer is still inside watched's rect, so dragging off the widget cancels
  // the click.
  OnEvent(watched, QEvent::MouseButtonRelease, [watched, fn = std::move(fn)](QEvent* e) {
    if (!IsLeft(e)) return false;
    e->accept();
    if (watched->rect().contains(static_cast<QMouseEvent*>(e)->position().toPoint())) fn();
    return true;
  });
}

void OnDoubleClick(QWidget* watched, std::function<void()> fn) {
  OnEvent(watched, QEvent::MouseButtonDblClick, [fn = std::move(fn)](QEvent* e) {
    if (!IsLeft(e)) return false;
    e->accept();
    fn();
    return true;
  });
}
