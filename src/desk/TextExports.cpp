/*
 * Builds and writes the bill lists' text exports. Both Run functions first get a path from
 * AskTextSavePath, which proposes a name from the list's kind plus the local time; an empty path
 * ends the export with nothing written. RunPlainTextExport builds UTF-8 text with PlainExportText,
 * converts it to ANSI and writes it with WriteFileReplacing. RunLayoutTextExport passes the
 * selection and the settings form's layout to the data module. Errors in either are caught and
 * shown in a message box parented to the dialog's parent form.
 */
#include "desk/TextExports.h"

#include <QFileDialog>

#include "core/CommonRoutines.h"
#include "desk/SaveDialog.h"
#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"
#include "shell/Dialogs.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"

namespace {

// `dlgSave` of the text exports: "" when cancelled or blank.
QString AskTextSavePath(QFileDialog* dlgSave, bool outList) {
  const QString name = QString::fromUtf8(outList ? "出库" : "入库") +
                       QString::fromStdString(FormatLocalDateTime("yyyymmddhhnnss", LocalNow()));
  const QString path = AskSaveFileNameIn(dlgSave, {QStringLiteral("文本文件(*.txt)"), QStringLiteral("txt"),
                                                   name, QStringLiteral("保存文件路径")});
  // A path of blanks only is treated the same as a cancel.
  return path.trimmed().isEmpty() ? QString() : path;
}

QWidget* FormOf(QFileDialog* dlgSave) {
  // The form is the dialog's parent, so message boxes appear over it.
  return dlgSave ? dlgSave->parentWidget() : nullptr;
}

}  // namespace

std::string PlainExportHeader(bool outList) {
  return outList ? " 单号  录入日期  录入时间  客户编码  客户名称 条码 商品名称  规格  单位  数量 备注 "
                 : " 单号  录入日期  录入时间  供应商编码  供应商名称 条码 商品名称  规格  单位  数量 备注 ";
}

std::string PlainExportText(const dac::Query& list, bool outList) {
  const char* in[] = {"BillNo",  "lrdate", "lrtime", "vendorcode", "vendorname", "barcode",
                      "pluname", "spec",   "unit",   "counts",     "remark"};
  const char* out[] = {"BillNo",  "lrdate", "lrtime", "Custcode", "Custname", "barcode",
                       "pluname", "spec",   "unit",   "counts",   "remark"};
  std::string text = PlainExportHeader(outList) + "\r\n";
  // A closed query gives the header line only.
  if (!list.Active()) return text;
  const dac::ResultSet& data = list.Data();
  int index[11];
  // All eleven fields are looked up once, before any row is written. A missing field throws
  // DacError, which RunPlainTextExport catches and shows. The lookup order matches the header's
  // columns.
  for (int i = 0; i < 11; ++i) {
    const char* name = outList ? out[i] : in[i];
    index[i] = data.FieldIndex(name);
    if (index[i] < 0) throw dac::DacError(std::string("Field '") + name + "' not found");
  }
  // The reserve is an estimate of 128 bytes per row, to avoid repeated growth of the string.
  text.reserve(text.size() + data.rows.size() * 128);
  for (const auto& row : data.rows) {
    for (int i = 0; i < 11; ++i) {
      // Fields are joined with a comma and nothing else; values are written as they are.
      if (i) text += ',';
      const dac::Value& v = row[index[i]];
      if (v.kind() == dac::Value::Kind::Text)
        text += v.Bytes();  // no copy of each cell's text
      else
        text += v.AsString();
    }
    text += "\r\n";
  }
  return text;
}

void RunPlainTextExport(QFileDialog* dlgSave, const dac::Query& list, bool outList) {
  const QString path = AskTextSavePath(dlgSave, outList);
  if (path.isEmpty()) return;
  try {
    // The whole text is built and converted before writing begins, so a missing field stops the
    // export before any file is touched.
    WriteFileReplacing(path.toStdString(), Utf8ToAnsi(PlainExportText(list, outList)));
  } catch (const std::exception& e) {
    ShowMessageTitled(AppTitle(), QString::fromUtf8(e.what()), DialogKind::Error, FormOf(dlgSave));
  }
}

void RunLayoutTextExport(QFileDialog* dlgSave, const BillLineSelection& selection) {
  const QString path = AskTextSavePath(dlgSave, selection.outBill);
  if (path.isEmpty()) return;
  try {
    // The export needs both the settings form and the data module; if either is missing it throws
    // before any file is written.
    if (!FFormSet || !DataMdl) throw std::runtime_error("设置窗体不可用");
    DataMdl->ExportBillLines(FFormSet->TextExportLayout(ExportKind::BillList), selection, path.toStdString());
  } catch (const std::exception& e) {
    ShowMessage(QString::fromUtf8(e.what()), FormOf(dlgSave));
  }
}
