// 导入数据 of the goods list, the stock-in list and the label print list: the rows of an .xls workbook
// into Goods or InBill. The workbook is read whole first; one file is one transaction on the local
// connection, so a failed insert leaves the table as it was.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "core/CommonRoutines.h"
#include "dac/Query.h"
#include "platform/XlsReader.h"

class QWidget;
class TDataMdl;

// A cell as the import reads it: text as stored, a number in FormatFloat form, "TRUE"/"FALSE", an error
// as the sheet shows it, an absent cell ""; then trimmed. Number formats are not applied.
std::string CellText(const XlsSheet& sheet, size_t row, size_t column);

// Factor × factor in FormatFloat form; a factor whose trimmed text is no decimal number counts as 0.
std::string DecimalProductText(const std::string& a, const std::string& b);

struct XlsImportResult {
  enum class Status {
    Imported,      // rows stored and committed
    Unreadable,    // the workbook could not be read: error holds the reason
    NoSheet1,      // no worksheet named "sheet1"
    InsertFailed,  // error holds the engine's text; nothing stored
  };
  Status status = Status::Imported;
  std::string error;
  size_t rows = 0;
  std::string billNo;  // stock-in: the bill number the rows got
};

// Goods rows of the workbook at path, inserted by the data module.
XlsImportResult ImportGoodsXls(const std::string& path, TDataMdl& data);
// Stock-in lines of one new bill, numbered after `moment` (a second later while InBill holds that number).
XlsImportResult ImportInBillXls(const std::string& path, TDataMdl& data, const LocalDateTime& moment);

// `dlgOpen1`: the file chosen, "" when cancelled. Tests put one in place that answers at once.
using XlsOpenDialog = std::function<QString(QWidget* parent)>;
void SetXlsOpenDialogForTesting(XlsOpenDialog dialog);  // empty: the real dialog

// The whole handler of 导入数据 with its boxes, on the data module's scratch query.
void RunGoodsXlsImport(QWidget* listForm);
void RunInBillXlsImport(QWidget* listForm);
