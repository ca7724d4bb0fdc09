// A callout: a rounded popup with a white border and a pointer, shown beside the rectangle of the control
// that opened it (to its right, aligned with its top) and closed by a click outside or by Close().
#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>

class CalloutPopup : public QFrame {
 public:
  explicit CalloutPopup(QWidget* parent = nullptr);

  // The panel shown inside; it is moved into the callout.
  void SetContent(QWidget* content);
  QWidget* Content() const { return content_; }
  // Shows the callout pointing at rect, given in owner's coordinates.
  void Popup(QWidget* owner, const QRect& rect);
  void Close() { hide(); }
  // Told true when the callout opens and false when it closes, however it closes.
  void SetOnShownChanged(std::function<void(bool)> fn) { onShownChanged_ = std::move(fn); }

  static constexpr int kArrow = 8;  // depth of the pointer
  static constexpr int kRadius = 6;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QPointer<QWidget> content_;
  std::function<void(bool)> onShownChanged_;
};

// The rectangle a callout points at for a button: its client rectangle less 10 pixels on the right and
// 4 pixels at the top.
QRect CalloutRect(const QWidget* button);
