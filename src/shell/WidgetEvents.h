// Hooks for the events a Qt widget has no signal for (mouse enter, a release on a check box, clicks and
// double-clicks on panels and labels), so handlers stay plain member functions.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <functional>

// Runs fn when watched receives an event of that type (also one passed up from a child); fn returns true
// to stop the event there.
void OnEvent(QObject* watched, QEvent::Type type, std::function<bool(QEvent*)> fn);

// Runs fn after watched has handled each event of that type, so fn sees the state the event left (a check
// box's new state after the mouse release that toggled it).
void AfterEvent(QWidget* watched, QEvent::Type type, std::function<void()> fn);

// A left click (press and release inside) on watched or on a child that passes the click up.
void OnClick(QWidget* watched, std::function<void()> fn);
// A left double-click on watched; the event stops there.
void OnDoubleClick(QWidget* watched, std::function<void()> fn);
