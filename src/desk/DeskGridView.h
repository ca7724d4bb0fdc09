// The grid of a desk list: read-only, whole rows, one line per cell cut with an ellipsis, fixed row and
// header heights, "<没有数据>" while there is no row, and a header menu to hide and show columns.
#pragma once

#include <QTableView>

class DeskGridView : public QTableView {
  Q_OBJECT
 public:
  explicit DeskGridView(QWidget* parent = nullptr);

  void SetRowHeight(int pixels);
  // Column widths from the model's columns (ListColumnsModel), never measured over the rows.
  void setModel(QAbstractItemModel* model) override;

  static QString EmptyText() { return QStringLiteral("<没有数据>"); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ShowHeaderMenu(const QPoint& pos);
};
