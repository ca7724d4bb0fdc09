/*
 * Writes a table view's visible columns and rows to an .xls workbook in one of two ways. When the
 * view's model is a ListColumnsModel, ExportListGrid gives the writer lazy ListSheetCells sources
 * that read each cell straight from the query's stored values. Any other model is copied cell by
 * cell into XlsOutSheet rows by GridToXlsSheets, which takes kGridValueRole first and falls back
 * to the display text. Both ways split the rows into sheets of at most kGridRowsPerSheet data
 * rows, each headed by the caption row that ShownColumns collects. On failure, ExportGridToXls
 * shows the writer's error text and returns false.
 */
#include "desk/ExportGridToXls.h"

#include <QHeaderView>
#include <QTableView>
#include <memory>
#include <unordered_map>

#include "dac/Utf8.h"
#include "desk/ListColumnsModel.h"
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

// The grid's visible columns in view order (logical indexes) and their captions.
void ShownColumns(const QTableView* view, std::vector<int>& columns, std::vector<std::string>& captions) {
  const QAbstractItemModel* model = view->model();
  if (!model) return;
  const QHeaderView* header = view->horizontalHeader();
  // Walking visual positions and mapping each to its logical index keeps the order the user
  // arranged on screen. Skipping hidden columns keeps columns and captions the same length and in
  // step.
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    if (logical < 0 || view->isColumnHidden(logical)) continue;
    columns.push_back(logical);
    captions.push_back(model->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
  }
}

// One sheet of a desk list's grid read straight from the values its query holds: the caption row, then
// `count` rows of the model from `first`. Each cell is what the list's value role gives, without a
// QVariant or a copy of its text; the rare value whose text must be made (a boolean, a date, bytes that
// are no UTF-8, which the value role passes through QString) is made once and kept.
class ListSheetCells : public XlsSheetCells {
 public:
  // Only references are kept, so the model, columns and captions must outlive the object;
  // ExportListGrid keeps all three alive until WriteXlsWorkbook returns.
  ListSheetCells(const ListColumnsModel& model, const std::vector<int>& columns,
                 const std::vector<std::string>& captions, int first, int count)
      : model_(model), columns_(columns), captions_(captions), first_(first), count_(count) {}

  // Row 0 is the caption row, so a sheet of count data rows reports count + 1. Count is 0 only for
  // the single sheet of an empty list.
  size_t RowCount() const override { return 1 + static_cast<size_t>(count_); }
  size_t ColumnCount(size_t) const override { return columns_.size(); }
  XlsCellView Cell(size_t row, size_t column) const override {
    if (row == 0) return XlsCellView::Text(captions_[column]);
    // Example: on the second sheet first_ is 65535, so sheet row 1 reads model row 65535.
    const int r = first_ + static_cast<int>(row) - 1;
    const dac::Value* v = model_.Cell(r, columns_[column]);
    // A column whose field the query lacks is written empty, the same as a NULL.
    if (!v) return {};
    switch (v->kind()) {
      case dac::Value::Kind::Null:
        return {};
      case dac::Value::Kind::Int:
        return XlsCellView::Number(static_cast<double>(v->AsInt64()));
      case dac::Value::Kind::Float:
        return XlsCellView::Number(v->AsFloat());
      case dac::Value::Kind::Text:
      case dac::Value::Kind::Blob:
        // Valid UTF-8 is handed out as a view of the query's own bytes, so the query must stay
        // unchanged while the workbook is written.
        if (dac::IsValidUtf8(v->Bytes())) return XlsCellView::Text(v->Bytes());
        break;
      default:
        break;
    }
    // The key packs the model row above the low 16 bits and the view column below them; for
    // example, row 3, column 2 gives 0x30002. Text that round-trips through QString is built once
    // and cached. Because unordered_map nodes keep their addresses when the map grows, views
    // returned earlier stay valid.
    const uint64_t key = static_cast<uint64_t>(r) << 16 | column;
    auto it = made_.find(key);
    if (it == made_.end()) it = made_.emplace(key, QString::fromStdString(v->AsString()).toStdString()).first;
    return XlsCellView::Text(it->second);
  }

 private:
  const ListColumnsModel& model_;
  const std::vector<int>& columns_;
  const std::vector<std::string>& captions_;
  const int first_, count_;
  mutable std::unordered_map<uint64_t, std::string> made_;
};

// The loop makes at least one sheet, so an empty list still writes Sheet1 with its captions.
// Example: 70000 rows give Sheet1 (first 0, count 65535) and Sheet2 (first 65535, count 4465). The
// cells vector owns the sources that sheets points to.
bool ExportListGrid(const QTableView* view, const ListColumnsModel& model, const std::string& path,
                    std::string& error) {
  std::vector<int> columns;
  std::vector<std::string> captions;
  ShownColumns(view, columns, captions);
  const int rows = model.rowCount();
  const int perSheet = static_cast<int>(kGridRowsPerSheet);
  std::vector<std::unique_ptr<ListSheetCells>> cells;
  std::vector<XlsSheetSource> sheets;
  for (int first = 0; first == 0 || first < rows; first += perSheet) {
    cells.push_back(
        std::make_unique<ListSheetCells>(model, columns, captions, first, std::min(perSheet, rows - first)));
    sheets.push_back({"Sheet" + std::to_string(sheets.size() + 1), cells.back().get()});
  }
  return WriteXlsWorkbook(path, sheets, error);
}

}  // namespace

// The view is dereferenced, so it must not be null. With no model, the result is one sheet with no
// captions and no rows.
std::vector<XlsOutSheet> GridToXlsSheets(const QTableView* view) {
  const QAbstractItemModel* model = view->model();
  std::vector<int> columns;
  std::vector<XlsCell> captions;
  std::vector<std::string> captionTexts;
  ShownColumns(view, columns, captionTexts);
  for (auto& t : captionTexts) captions.push_back(XlsCell::Text(std::move(t)));
  std::vector<XlsOutSheet> sheets;
  auto newSheet = [&] {
    sheets.push_back({"Sheet" + std::to_string(sheets.size() + 1), {}});
    sheets.back().rows.push_back(captions);
  };
  newSheet();
  const int rows = model ? model->rowCount() : 0;
  for (int r = 0; r < rows; ++r) {
    // The size includes the caption row, so a sheet is full at 65536 entries, which is captions
    // plus 65535 data rows; the next row then opens a new sheet.
    if (sheets.back().rows.size() > kGridRowsPerSheet) newSheet();
    std::vector<XlsCell> row;
    row.reserve(columns.size());
    for (int c : columns) {
      const QModelIndex index = model->index(r, c);
      QVariant stored = model->data(index, kGridValueRole);
      // An invalid value here is either a NULL from a model that answers the value role, or a
      // model that does not answer it.
      if (stored.isValid()) {
        row.push_back(CellOf(stored));
        continue;
      }
      // A model without stored values, or a NULL: the display text decides.
      const QVariant shown = model->data(index, Qt::DisplayRole);
      // An empty display string becomes an empty cell rather than an empty text cell.
      const bool blank =
          !shown.isValid() || (shown.typeId() == QMetaType::QString && shown.toString().isEmpty());
      row.push_back(blank ? XlsCell() : CellOf(shown));
    }
    sheets.back().rows.push_back(std::move(row));
  }
  return sheets;
}

// The list path is taken only for a ListColumnsModel. The error box is parented to the view's
// window.
bool ExportGridToXls(QTableView* view, const QString& path) {
  std::string error;
  const auto* list = view ? qobject_cast<const ListColumnsModel*>(view->model()) : nullptr;
  if (list ? ExportListGrid(view, *list, path.toStdString(), error)
           : WriteXlsWorkbook(path.toStdString(), GridToXlsSheets(view), error))
    return true;
  ShowMessageTitled(AppTitle(), QString::fromStdString(error), DialogKind::Error,
                    view ? view->window() : nullptr);
  return false;
}
