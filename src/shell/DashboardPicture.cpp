#include "shell/DashboardPicture.h"

#include <QImageReader>
#include <QPainter>

DashboardPicture::DashboardPicture(const QString& resource, QWidget* parent)
    : QWidget(parent), resource_(resource) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void DashboardPicture::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  const qreal dpr = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * dpr).toSize();
  if (cache_.size() != pixels) {
    // Read at the size it is shown, so a drawing stays sharp at every size.
    QImageReader reader(resource_);
    reader.setScaledSize(pixels);
    cache_ = reader.read();
    if (cache_.isNull()) return;
    cache_.setDevicePixelRatio(dpr);
  }
  QPainter p(this);
  p.drawImage(rect(), cache_);
}
