/*
 * Maps each ListColumn's field name to an index in the source QueryModel's query and serves cells
 * by reading the query's rows through those indexes. MapColumns builds the mapping at construction
 * and rebuilds it on every reset of the source. The rebuild sits between this model's own
 * beginResetModel and endResetModel, so views attached here reset along with the query. While the
 * query is closed, every index is -1: cells are absent, but the column count and captions remain.
 */
#include "desk/ListColumnsModel.h"

ListColumnsModel::ListColumnsModel(QueryModel* source, std::vector<ListColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), source_(source), columns_(std::move(columns)) {
  MapColumns();
  // The reset starts before the source changes its data, so views drop their indexes before the
  // rows they point to go away.
  connect(source_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
  connect(source_, &QAbstractItemModel::modelReset, this, [this] {
    // Mapping again before endResetModel means views that query right after the reset already see
    // the new field indexes.
    MapColumns();
    endResetModel();
  });
}

void ListColumnsModel::MapColumns() {
  // Every entry starts at -1, so on a closed query each column stays mapped but absent.
  fieldIndex_.assign(columns_.size(), -1);
  const dac::Query* q = source_->query();
  if (!q->Active()) return;
  for (size_t i = 0; i < columns_.size(); ++i)
    fieldIndex_[i] = q->Data().FieldIndex(columns_[i].field.toStdString());
}

int ListColumnsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(source_->query()->RecordCount());
}

int ListColumnsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

const dac::Value* ListColumnsModel::Cell(int row, int column) const {
  const dac::Query* q = source_->query();
  if (!q->Active() || column < 0 || column >= static_cast<int>(columns_.size())) return nullptr;
  const int field = fieldIndex_[column];
  const auto& rows = q->Data().rows;
  if (field < 0 || row < 0 || row >= static_cast<int>(rows.size())) return nullptr;
  if (field >= static_cast<int>(rows[row].size())) return nullptr;
  return &rows[row][field];
}

QVariant ListColumnsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const dac::Value* v = Cell(index.row(), index.column());
  // The display role gives an empty string for an absent cell, while the value role gives an
  // invalid QVariant for it.
  if (role == Qt::DisplayRole) return v ? QString::fromStdString(v->AsString()) : QString();
  if (role == ValueRole) {
    if (!v) return {};
    switch (v->kind()) {
      case dac::Value::Kind::Null:
        return {};
      case dac::Value::Kind::Int:
        return QVariant::fromValue<qlonglong>(v->AsInt64());
      case dac::Value::Kind::Float:
        return v->AsFloat();
      default:
        // Text, blobs and any other kind are passed on as their string form.
        return QString::fromStdString(v->AsString());
    }
  }
  return {};
}

QVariant ListColumnsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
  return columns_[section].caption;
}

Qt::ItemFlags ListColumnsModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// The lookup goes to the source by field name, so it also reaches fields that are not shown as
// columns.
QString ListColumnsModel::text(int row, const QString& field) const {
  return source_->text(row, field);
}
