// A table model over a shared list query: every grid that shows the list uses the one model, which
// follows each reload of the query whoever triggered it.
#pragma once

#include <QAbstractTableModel>

#include "dac/Query.h"

class QueryModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit QueryModel(dac::Query* query, QObject* parent = nullptr);
  ~QueryModel() override;

  dac::Query* query() const { return query_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // The text of a field of a row by field name; empty when the row or field is unknown.
  QString text(int row, const QString& field) const;

 private:
  dac::Query* query_;
  int token_ = 0;
};
