// The column proxy of a desk list: the fields a form shows, picked by name (without regard to case) from
// its shared list query, in the form's order and under its captions. It follows every reload of the
// query, whichever view or dialog triggered it, and keeps its columns while the query is closed so that
// the captions stay on screen.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <vector>

#include "shell/QueryModel.h"

struct ListColumn {
  QString field;
  QString caption;
  int width = 120;  // pixels; fixed, never measured over the rows
};

class ListColumnsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The stored value of a cell: qlonglong or double for numbers, QString for text, invalid for NULL.
  static constexpr int ValueRole = Qt::UserRole + 1;

  ListColumnsModel(QueryModel* source, std::vector<ListColumn> columns, QObject* parent = nullptr);

  QueryModel* source() const { return source_; }
  const std::vector<ListColumn>& columns() const { return columns_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The display text of a field of a row, by field name (of the query, shown or not).
  QString text(int row, const QString& field) const;

  // The stored value of a cell, where the query keeps it; nullptr when the row or the field is absent.
  const dac::Value* Cell(int row, int column) const;

 private:
  void MapColumns();

  QueryModel* source_;
  std::vector<ListColumn> columns_;
  std::vector<int> fieldIndex_;  // per column: index in the query's fields, -1 when absent
};
