// The text exports of the stock-in, stock-out and label print lists, in the ANSI code page with CR LF
// after every line. 导出文本全部: a header line and eleven comma-joined fields per row of the list's query;
// every row is written from the first, and the grid's selection is not moved. 导出文本设定格式: the
// settings form's line layout over the lines of the list's date range and search.
#pragma once

#include <QString>
#include <string>

#include "dac/Query.h"
#include "shell/ExpPdData.h"

class QFileDialog;

// The header line of the list (without its line end).
std::string PlainExportHeader(bool outList);

// The file's text in UTF-8: the header, then each row of the open query (none when it is closed).
std::string PlainExportText(const dac::Query& list, bool outList);

// 导出文本全部: the list's dlgSave with "入库"/"出库" + yyyymmddhhmmss, then the file; a failure in the
// application's error box.
void RunPlainTextExport(QFileDialog* dlgSave, const dac::Query& list, bool outList);

// 导出文本设定格式: the dialog as above, then the selected lines in the layout of the start-up settings
// form, on the data module's scratch queries; a failure in the plain message box, with no file written.
void RunLayoutTextExport(QFileDialog* dlgSave, const BillLineSelection& selection);
