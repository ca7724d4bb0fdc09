// 导出文本全部 of the stock-in, stock-out and label print lists: a header line and eleven comma-joined
// fields per row of the list's query, in the ANSI code page with CR LF after every line. Every row is
// written from the first, and the grid's selection is not moved.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "dac/Query.h"

class QWidget;

// The header line of the list (without its line end).
std::string PlainExportHeader(bool outList);

// The file's text in UTF-8: the header, then each row of the open query (none when it is closed).
std::string PlainExportText(const dac::Query& list, bool outList);

// `dlgSave` of the text exports: the chosen path, "" when cancelled. Tests put one in place.
using TextSaveDialog = std::function<QString(QWidget* parent, const QString& defaultName)>;
void SetTextSaveDialogForTesting(TextSaveDialog dialog);  // empty: the real dialog

// The whole handler: the dialog with "入库"/"出库" + yyyymmddhhmmss, then the file; a failure in the
// application's error box.
void RunPlainTextExport(QWidget* listForm, const dac::Query& list, bool outList);
