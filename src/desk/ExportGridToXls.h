// 导出 of every desk list: the grid's visible columns, in view order under their captions, and every row
// of its model, written as an .xls workbook. Numbers stay numbers, texts stay texts (a barcode stored as
// text is not turned into a number), NULL cells stay empty.
#pragma once

#include <QString>
#include <vector>

#include "platform/XlsWriter.h"

class QTableView;

// Models that answer this role give a cell's stored value: qlonglong or double for a number, QString for
// a text, an invalid QVariant for NULL (the desk's list models do). Other models are read from their
// display role, numbers by their variant type.
constexpr int kGridValueRole = Qt::UserRole + 1;

// Data rows on one sheet; further rows continue on "Sheet2", "Sheet3"..., each with the caption row.
constexpr size_t kGridRowsPerSheet = 65535;

// The sheets the export writes for the view.
std::vector<XlsOutSheet> GridToXlsSheets(const QTableView* view);

// Writes the view's grid to path. A failure leaves any former file as it was and shows its text in the
// application's error box; false then.
bool ExportGridToXls(QTableView* view, const QString& path);
