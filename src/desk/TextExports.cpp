#include "desk/TextExports.h"

#include <QFileDialog>

#include "core/CommonRoutines.h"
#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"
#include "shell/Dialogs.h"

namespace {

TextSaveDialog& SaveDialogOverride() {
  static TextSaveDialog dialog;
  return dialog;
}

QString AskTextSavePath(QWidget* parent, const QString& defaultName) {
  if (SaveDialogOverride()) return SaveDialogOverride()(parent, defaultName);
  QFileDialog dialog(parent, QStringLiteral("保存文件路径"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(QStringLiteral("文本文件(*.txt)"));
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.selectFile(defaultName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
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
  if (!list.Active()) return text;
  const dac::ResultSet& data = list.Data();
  int index[11];
  for (int i = 0; i < 11; ++i) {
    const char* name = outList ? out[i] : in[i];
    index[i] = data.FieldIndex(name);
    if (index[i] < 0) throw dac::DacError(std::string("Field '") + name + "' not found");
  }
  text.reserve(text.size() + data.rows.size() * 128);
  for (const auto& row : data.rows) {
    for (int i = 0; i < 11; ++i) {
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

void SetTextSaveDialogForTesting(TextSaveDialog dialog) {
  SaveDialogOverride() = std::move(dialog);
}

void RunPlainTextExport(QWidget* listForm, const dac::Query& list, bool outList) {
  const QString defaultName = QString::fromUtf8(outList ? "出库" : "入库") +
                              QString::fromStdString(FormatLocalDateTime("yyyymmddhhnnss", LocalNow()));
  const QString path = AskTextSavePath(listForm, defaultName);
  if (path.trimmed().isEmpty()) return;
  try {
    WriteFileReplacing(path.toStdString(), Utf8ToAnsi(PlainExportText(list, outList)));
  } catch (const std::exception& e) {
    ShowMessageTitled(AppTitle(), QString::fromUtf8(e.what()), DialogKind::Error, listForm);
  }
}
