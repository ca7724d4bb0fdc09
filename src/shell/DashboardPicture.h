// A fixed picture of the dashboard, stretched to the widget's size whatever its aspect.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class DashboardPicture : public QWidget {
 public:
  // resource: an image file or resource (":/dashboard/trend.svg").
  explicit DashboardPicture(const QString& resource, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {240, 140}; }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString resource_;
  QImage cache_;  // the picture at the widget's last size, in device pixels
};
