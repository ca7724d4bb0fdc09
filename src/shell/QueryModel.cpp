/*
 * Adapts a dac::Query to Qt's table model. Rows, columns and headers are read straight from the
 * query's current data on every call, and a subscription turns each reload of the query into a
 * model reset. The model does not own the query; the query must outlive it, because the destructor
 * unsubscribes with the kept token.
 */
#include "shell/QueryModel.h"

QueryModel::QueryModel(dac::Query* query, QObject* parent) : QAbstractTableModel(parent), query_(query) {
  // Qt's contract: views are told before the rows go, and read the new ones after.
  token_ = query_->Subscribe([this] { endResetModel(); }, [this] { beginResetModel(); });
}

QueryModel::~QueryModel() {
  query_->Unsubscribe(token_);
}

int QueryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(query_->RecordCount());
}

int QueryModel::columnCount(const QModelIndex& parent) const {
  // An inactive query reports no columns.
  return parent.isValid() || !query_->Active() ? 0 : static_cast<int>(query_->Data().fields.size());
}

// Only the display and edit roles get text, each value shown through AsString; an index past the
// current rows, or past a short row, gives an empty variant.
QVariant QueryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  const auto& rows = query_->Data().rows;
  if (index.row() >= static_cast<int>(rows.size())) return {};
  const auto& row = rows[index.row()];
  if (index.column() >= static_cast<int>(row.size())) return {};
  return QString::fromStdString(row[index.column()].AsString());
}

QVariant QueryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  const auto& fields = query_->Data().fields;
  if (section < 0 || section >= static_cast<int>(fields.size())) return {};
  return QString::fromStdString(fields[section].name);
}

// Looks the field up by name on every call; an unknown name gives -1 from FieldIndex and so empty
// text.
QString QueryModel::text(int row, const QString& field) const {
  int col = query_->Data().FieldIndex(field.toStdString());
  const auto& rows = query_->Data().rows;
  if (col < 0 || row < 0 || row >= static_cast<int>(rows.size())) return {};
  return QString::fromStdString(rows[row][col].AsString());
}
