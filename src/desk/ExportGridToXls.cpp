#include "desk/ExportGridToXls.h"

#include <QHeaderView>
#include <QTableView>

#include "shell/Dialogs.h"

namespace {

XlsCell CellOf(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      return XlsCell::Number(v.toDouble());
    default:
      break;
  }
  if (!v.isValid() || v.isNull()) return XlsCell();
  return XlsCell::Text(v.toString().toStdString());
}

}  // namespace

std::vector<XlsOutSheet> GridToXlsSheets(const QTableView* view) {
  const QAbstractItemModel* model = view->model();
  std::vector<int> columns;
  std::vector<XlsCell> captions;
  if (model) {
    const QHeaderView* header = view->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
      const int logical = header->logicalIndex(visual);
      if (logical < 0 || view->isColumnHidden(logical)) continue;
      columns.push_back(logical);
      captions.push_back(XlsCell::Text(
          model->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString().toStdString()));
    }
  }
  std::vector<XlsOutSheet> sheets;
  auto newSheet = [&] {
    sheets.push_back({"Sheet" + std::to_string(sheets.size() + 1), {}});
    sheets.back().rows.push_back(captions);
  };
  newSheet();
  const int rows = model ? model->rowCount() : 0;
  for (int r = 0; r < rows; ++r) {
    if (sheets.back().rows.size() > kGridRowsPerSheet) newSheet();
    std::vector<XlsCell> row;
    row.reserve(columns.size());
    for (int c : columns) {
      const QModelIndex index = model->index(r, c);
      QVariant stored = model->data(index, kGridValueRole);
      if (stored.isValid()) {
        row.push_back(CellOf(stored));
        continue;
      }
      // A model without stored values, or a NULL: the display text decides.
      const QVariant shown = model->data(index, Qt::DisplayRole);
      const bool blank =
          !shown.isValid() || (shown.typeId() == QMetaType::QString && shown.toString().isEmpty());
      row.push_back(blank ? XlsCell() : CellOf(shown));
    }
    sheets.back().rows.push_back(std::move(row));
  }
  return sheets;
}

bool ExportGridToXls(QTableView* view, const QString& path) {
  std::string error;
  if (WriteXlsWorkbook(path.toStdString(), GridToXlsSheets(view), error)) return true;
  ShowMessageTitled(AppTitle(), QString::fromStdString(error), DialogKind::Error,
                    view ? view->window() : nullptr);
  return false;
}
