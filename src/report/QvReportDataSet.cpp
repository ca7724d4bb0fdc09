/*
 * Serves a query's rows to report preparation as text: a missing query gives no rows, a missing or
 * inactive one gives no field index, and a row or field out of range gives empty text.
 */
#include "report/QvReportDataSet.h"

int QvReportDataSet::RowCount() const {
  return query_ ? static_cast<int>(query_->RecordCount()) : 0;
}

int QvReportDataSet::FieldIndex(const QString& field) const {
  if (!query_ || !query_->Active()) return -1;
  return query_->Data().FieldIndex(field.toStdString());
}

QString QvReportDataSet::Text(int row, int field) const {
  const auto& rows = query_->Data().rows;
  if (row < 0 || row >= static_cast<int>(rows.size())) return {};
  const auto& r = rows[row];
  if (field < 0 || field >= static_cast<int>(r.size())) return {};
  return QString::fromStdString(r[field].AsString());
}
