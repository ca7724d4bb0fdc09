#include "desk/XlsImport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <boost/beast/core/string.hpp>

#include "dac/Transaction.h"
#include "platform/Decimal.h"
#include "shell/Dialogs.h"
#include "shell/Udb.h"

namespace {

constexpr size_t kColumns = 11;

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
  s.values = &s.book.sheets.front();
  return true;
}

std::string TwoDigits(int v) {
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
  if (!path.endsWith(QStringLiteral(".xls"), Qt::CaseSensitive)) {
    ShowMessageTitled(QStringLiteral("提示"), QStringLiteral("请选择正确的excel文件"), DialogKind::Warning);
    return;
  }
  const XlsImportResult r = goods ? ImportGoodsXls(path.toStdString(), DataMdl->UQyVx)
                                  : ImportInBillXls(path.toStdString(), DataMdl->UQyVx, moment);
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
    return d ? *d : Decimal();
  };
  return (factor(a) * factor(b)).ToString();
}

XlsImportResult ImportGoodsXls(const std::string& path, dac::Query& scratch) {
  XlsImportResult result;
  Sheets s;
  if (!OpenSheets(path, s, result)) return result;
  QCoreApplication::processEvents();  // the one pass over waiting messages, before the transaction
  static const char* kParams[kColumns] = {"PluCode",    "BarCode", "PluName", "Spec",   "Unit",  "Vendorcode",
                                          "VendorName", "JPrice",  "Price",   "GCount", "Remark"};
  try {
    dac::QueryScope scope(scratch);
    dac::Transaction transaction(*scratch.GetConnection());
    scratch.SetSQL(
        "insert into Goods "
        "(PluCode,BarCode,PluName,Spec,Unit,Vendorcode,VendorName,JPrice,Price,GCount,Remark) "
        "values "
        "(:PluCode,:BarCode,:PluName,:Spec,:Unit,:Vendorcode,:VendorName,:JPrice,:Price,:GCount,:Remark)");
    for (size_t row = 1; !CellText(*s.endTest, row, 1).empty(); ++row) {
      for (size_t c = 0; c < kColumns; ++c) scratch.SetParam(kParams[c], CellText(*s.values, row, c));
      scratch.ExecSQL();
      ++result.rows;
    }
    transaction.Commit();
  } catch (const std::exception& e) {
    result.status = XlsImportResult::Status::InsertFailed;
    result.error = e.what();
    result.rows = 0;
  }
  return result;
}

XlsImportResult ImportInBillXls(const std::string& path, dac::Query& scratch, const LocalDateTime& moment) {
  XlsImportResult result;
  Sheets s;
  if (!OpenSheets(path, s, result)) return result;
  QCoreApplication::processEvents();
  const std::string lrDate =
      std::to_string(moment.year) + "-" + TwoDigits(moment.month) + "-" + TwoDigits(moment.day);
  const std::string lrTime =
      TwoDigits(moment.hour) + ":" + TwoDigits(moment.minute) + ":" + TwoDigits(moment.second);
  // Seconds are counted on without time zone rules: the number is only a key.
  QDateTime numberTime(QDate(moment.year, moment.month, moment.day),
                       QTime(moment.hour, moment.minute, moment.second), Qt::UTC);
  try {
    dac::QueryScope scope(scratch);
    dac::Transaction transaction(*scratch.GetConnection());
    // Two imports within one second would share a number and so form one bill.
    std::string billNo = BillNoAt(numberTime);
    while (true) {
      scratch.SetSQL("select BillNo from InBill where BillNo = :BillNo limit 1");
      scratch.SetParam("BillNo", billNo);
      scratch.Open();
      if (scratch.RecordCount() == 0) break;
      numberTime = numberTime.addSecs(1);
      billNo = BillNoAt(numberTime);
    }
    scratch.SetSQL(
        "insert into InBill (BillNo,BillType,LrDate,LrTime,BarCode,PluName,Spec,Unit,VendorCode,VendorName,"
        "JPrice,Price,Counts,Remark,Amount,Total) values "
        "(:BillNo,:BillType,:LrDate,:LrTime,:BarCode,:PluName,"
        ":Spec,:Unit,:VendorCode,:VendorName,:JPrice,:Price,:Counts,:Remark,:Amount,:Total)");
    for (size_t row = 1; !CellText(*s.endTest, row, 0).empty(); ++row) {
      std::string v[kColumns];
      for (size_t c = 0; c < kColumns; ++c) v[c] = CellText(*s.values, row, c);
      scratch.SetParam("BillNo", billNo);
      scratch.SetParam("BillType", std::string("入库"));
      scratch.SetParam("LrDate", lrDate);
      scratch.SetParam("LrTime", lrTime);
      static const char* kParams[kColumns] = {nullptr, "BarCode",    "PluName",    "Spec",
                                              "Unit",  "VendorCode", "VendorName", "JPrice",
                                              "Price", "Counts",     "Remark"};
      for (size_t c = 1; c < kColumns; ++c) scratch.SetParam(kParams[c], v[c]);
      scratch.SetParam("Amount", DecimalProductText(v[7], v[9]));
      scratch.SetParam("Total", DecimalProductText(v[8], v[9]));
      scratch.ExecSQL();
      ++result.rows;
    }
    transaction.Commit();
    result.billNo = billNo;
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
