/*
 * Reads an .xls workbook into goods rows or one stock-in bill and hands them to the data module to
 * insert. RunImport asks for a file (or uses a test's override), checks the extension, calls
 * ImportGoodsXls or ImportInBillXls, and shows one message box per status. Both imports go the
 * same way: OpenSheets reads the whole book and finds the values sheet and the end-test sheet.
 * Rows from 1 on are read until the end-test cell is empty, and then one insert call either stores
 * them or yields InsertFailed with rows 0.
 */
#include "desk/XlsImport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <boost/beast/core/string.hpp>

#include "platform/Decimal.h"
#include "shell/Dialogs.h"
#include "shell/Udb.h"

namespace {

constexpr size_t kColumns = 11;

// A function-local static, so the override exists before any test sets it; while it holds no
// function, the real dialog is used.
XlsOpenDialog& OpenDialogOverride() {
  static XlsOpenDialog dialog;
  return dialog;
}

QString AskXlsFile(QWidget* parent) {
  if (OpenDialogOverride()) return OpenDialogOverride()(parent);
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(QStringLiteral("*.xls"));
  dialog.selectFile(QStringLiteral("*.xls"));
  // Cancel or an empty selection gives the empty string, which RunImport takes as cancelled.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

// The workbook read whole; the first worksheet gives the values, "sheet1" the end test.
struct Sheets {
  XlsWorkbook book;
  const XlsSheet* values = nullptr;
  const XlsSheet* endTest = nullptr;
};

bool OpenSheets(const std::string& path, Sheets& s, XlsImportResult& result) {
  try {
    s.book = ReadXlsWorkbook(path);
  } catch (const XlsError& e) {
    result.status = XlsImportResult::Status::Unreadable;
    result.error = e.what();
    return false;
  }
  for (const auto& sheet : s.book.sheets)
    if (!s.endTest && boost::beast::iequals(sheet.name, "sheet1")) s.endTest = &sheet;
  if (!s.endTest) {
    result.status = XlsImportResult::Status::NoSheet1;
    return false;
  }
  // The book has at least one sheet here, since one matched sheet1. Values always come from the
  // first sheet, which need not be that one.
  s.values = &s.book.sheets.front();
  return true;
}

std::string TwoDigits(int v) {
  // Pads to two digits: 7 gives 07, and 12 stays 12.
  return (v < 10 ? "0" : "") + std::to_string(v);
}

std::string BillNoAt(const QDateTime& t) {
  return t.toString(QStringLiteral("yyyyMMddHHmmss")).toStdString();
}

void ShowInsertFailure(bool goods, const std::string& error) {
  if (goods)
    ShowMessageTitled(QStringLiteral("错误"),
                      QStringLiteral("数据库执行错误: ") + QString::fromStdString(error), DialogKind::Error);
  else
    ShowMessageTitled(QStringLiteral("error"), QString::fromStdString(error), DialogKind::Error);
}

// Dialog, extension, import, boxes: the shared body of the three handlers.
void RunImport(QWidget* listForm, bool goods) {
  const LocalDateTime moment = LocalNow();  // the bill's moment is the choice of the menu item
  const QString path = AskXlsFile(listForm);
  if (path.isEmpty()) return;
  // The test is case-sensitive, so a file ending in .XLS gets the warning and is not imported.
  if (!path.endsWith(QStringLiteral(".xls"), Qt::CaseSensitive)) {
    ShowMessageTitled(QStringLiteral("提示"), QStringLiteral("请选择正确的excel文件"), DialogKind::Warning);
    return;
  }
  const XlsImportResult r = goods ? ImportGoodsXls(path.toStdString(), *DataMdl)
                                  : ImportInBillXls(path.toStdString(), *DataMdl, moment);
  switch (r.status) {
    case XlsImportResult::Status::Imported:
      ShowMessageTitled(QStringLiteral("系统提示"), QStringLiteral("数据导入成功！"), DialogKind::Information,
                        listForm);
      break;
    case XlsImportResult::Status::Unreadable:
      ShowMessageTitled(QStringLiteral("系统提示"),
                        QStringLiteral("数据导入失败！\n") + QString::fromStdString(r.error),
                        DialogKind::Information, listForm);
      break;
    case XlsImportResult::Status::NoSheet1:
      ShowMessageTitled(QStringLiteral("系统提示"),
                        QStringLiteral("数据导入失败！请把xls的工作表名改成sheet1"), DialogKind::Information,
                        listForm);
      break;
    case XlsImportResult::Status::InsertFailed:
      ShowInsertFailure(goods, r.error);
      break;
  }
}

}  // namespace

std::string CellText(const XlsSheet& sheet, size_t row, size_t column) {
  const XlsCell* c = sheet.Find(row, column);
  if (!c) return "";
  switch (c->kind) {
    case XlsCell::Kind::Text:
      return TrimText(c->text);
    case XlsCell::Kind::Number:
      return TrimText(dac::FormatFloat(c->number));
    case XlsCell::Kind::Boolean:
      return c->boolean ? "TRUE" : "FALSE";
    case XlsCell::Kind::Error:
      return XlsErrorText(c->error);
    case XlsCell::Kind::Empty:
      break;
  }
  return "";
}

std::string DecimalProductText(const std::string& a, const std::string& b) {
  auto factor = [](const std::string& text) {
    auto d = Decimal::Parse(TrimText(text), true);
    // A factor that does not parse becomes Decimal(), so 2.5 and 4 give 10, while 2.5 and abc take
    // abc as 0.
    return d ? *d : Decimal();
  };
  return (factor(a) * factor(b)).ToString();
}

XlsImportResult ImportGoodsXls(const std::string& path, TDataMdl& data) {
  XlsImportResult result;
  Sheets s;
  if (!OpenSheets(path, s, result)) return result;
  QCoreApplication::processEvents();  // the one pass over waiting messages, before the transaction
  std::vector<ImportedGoods> rows;
  // Row 0 is never read. Reading stops at the first row whose column 1 is empty in the end-test
  // sheet, so a gap in that column ends the import even if later rows hold data.
  for (size_t row = 1; !CellText(*s.endTest, row, 1).empty(); ++row) {
    ImportedGoods& g = rows.emplace_back();
    std::string* columns[kColumns] = {&g.pluCode, &g.barCode,    &g.pluName,    &g.spec,
                                      &g.unit,    &g.vendorCode, &g.vendorName, &g.jPrice,
                                      &g.price,   &g.gCount,     &g.remark};
    // Columns 0 to 10 of the values sheet fill the fields in the order listed; a missing cell
    // gives an empty string.
    for (size_t c = 0; c < kColumns; ++c) *columns[c] = CellText(*s.values, row, c);
  }
  try {
    data.InsertImportedGoods(rows);
    // rows is set only after the insert returns; on an exception it is reset to 0 and the status
    // says InsertFailed.
    result.rows = rows.size();
  } catch (const std::exception& e) {
    result.status = XlsImportResult::Status::InsertFailed;
    result.error = e.what();
    result.rows = 0;
  }
  return result;
}

XlsImportResult ImportInBillXls(const std::string& path, TDataMdl& data, const LocalDateTime& moment) {
  XlsImportResult result;
  Sheets s;
  if (!OpenSheets(path, s, result)) return result;
  QCoreApplication::processEvents();
  // The bill's date and time texts come from moment with two-digit fields; for example, 9:05:07
  // gives 09:05:07.
  const std::string lrDate =
      std::to_string(moment.year) + "-" + TwoDigits(moment.month) + "-" + TwoDigits(moment.day);
  const std::string lrTime =
      TwoDigits(moment.hour) + ":" + TwoDigits(moment.minute) + ":" + TwoDigits(moment.second);
  // Seconds are counted on without time zone rules: the number is only a key.
  QDateTime numberTime(QDate(moment.year, moment.month, moment.day),
                       QTime(moment.hour, moment.minute, moment.second), Qt::UTC);
  std::vector<ImportedInLine> lines;
  // Here the end test reads column 0, not column 1 as in the goods import.
  for (size_t row = 1; !CellText(*s.endTest, row, 0).empty(); ++row) {
    std::string v[kColumns];
    for (size_t c = 0; c < kColumns; ++c) v[c] = CellText(*s.values, row, c);
    // Column 0 is read but not passed on. Columns 1 to 10 go as they are, and the two last fields
    // are the products of columns 7 and 9 and of columns 8 and 9.
    lines.push_back({v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10],
                     DecimalProductText(v[7], v[9]), DecimalProductText(v[8], v[9])});
  }
  try {
    // Two imports within one second would share a number and so form one bill.
    result.billNo = data.InsertImportedInBill(lines, "入库", lrDate, lrTime, [&](const BillNoTaken& taken) {
      // taken is asked about each candidate. numberTime is captured by reference, so each retry
      // moves it one second on, and the first free number is returned: if the one ending 090507 is
      // taken, the one ending 090508 is tried.
      std::string billNo = BillNoAt(numberTime);
      while (taken(billNo)) {
        numberTime = numberTime.addSecs(1);
        billNo = BillNoAt(numberTime);
      }
      return billNo;
    });
    result.rows = lines.size();
  } catch (const std::exception& e) {
    result.status = XlsImportResult::Status::InsertFailed;
    result.error = e.what();
    result.rows = 0;
  }
  return result;
}

void SetXlsOpenDialogForTesting(XlsOpenDialog dialog) {
  OpenDialogOverride() = std::move(dialog);
}

void RunGoodsXlsImport(QWidget* listForm) {
  RunImport(listForm, true);
}
void RunInBillXlsImport(QWidget* listForm) {
  RunImport(listForm, false);
}
