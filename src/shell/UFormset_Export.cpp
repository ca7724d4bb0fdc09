// The settings form's text-export layout: the seven field check boxes (their
// `exp`/`ExpFormat` rows, the label `Lgs` and its `format` key), the widths
// stored in `exp.len`, and the stock-take export that the one-shot timer starts
// after a scanning app's stock-take upload.
#include <QCheckBox>
#include <QSpinBox>

#include <optional>
#include <stdexcept>
#include <string>

#include "core/CommonRoutines.h"
#include "platform/IniFile.h"
#include "service/ZelLog.h"
#include "shell/AutoRun.h"
#include "shell/Dialogs.h"
#include "shell/ExpPdData.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"
#include "shell/WidgetEvents.h"

namespace {

std::string Text(const QString& s) {
  return s.toStdString();
}

// One field check box and what belongs to it.
struct ExportBox {
  QCheckBox* box;
  QSpinBox* width;
  const char* word;  // in the label Lgs
  const char* flagKey;
  const char* field;  // `exp.field`
  std::string content;
};

TDataMdl& Data() {
  if (!DataMdl) throw std::runtime_error("数据模块不可用");
  return *DataMdl;
}

void ExportBoxMouseUp(TFFormSet& form, const ExportBox& b) {
  const std::string ini = Text(TFFormSet::SettingsPath());
  const bool ticked = b.box->isChecked();
  QString caption = form.Lgs->text();
  const QString word = QString::fromUtf8(b.word);
  if (ticked) {
    b.width->setVisible(true);
    if (b.box == form.cbother) form.eother->setVisible(true);
    caption += QStringLiteral("   ") + word;
  } else {
    b.width->setVisible(false);
    if (b.box == form.cbother) form.eother->setVisible(false);
    caption.remove(word);
  }
  form.Lgs->setText(caption);
  WriteIniValue(ini, "outputformat", b.flagKey, ticked ? "1" : "0", &form);
  WriteIniValue(ini, "outputformat", "format", Text(caption), &form);
  try {
    if (ticked)
      Data().AddExportField(b.field, b.width->value(), b.content);
    else
      Data().RemoveExportField(b.field);
    if (Data().ExportFieldsEmpty()) form.Lgs->clear();
  } catch (const std::exception& e) {
    ShowMessageTitled(AppTitle(), QString::fromUtf8(e.what()), DialogKind::Error, &form);
  }
}

// The box as it stands now; the texts taken from edits are read at the moment
// of the click.
ExportBox Box(TFFormSet& f, QCheckBox* box) {
  if (box == f.cbinfo) return {f.cbinfo, f.Einfolen, "供应商|客户信息", "Info", "vendorcode", "vendorcode"};
  if (box == f.cbbarcode) return {f.cbbarcode, f.Ebarcodelen, "条码", "BarCode", "barcode", "barcode"};
  if (box == f.cbpluname) return {f.cbpluname, f.Eplunamelen, "名称", "PluName", "pluname", "pluname"};
  if (box == f.cborder)
    return {f.cborder, f.Eorderlen, "序号", "Order", "Order", TrimText(Text(f.Eorderlen->text()))};
  if (box == f.cbcounts) return {f.cbcounts, f.Ecountslen, "数量", "Counts", "Counts", "Counts"};
  if (box == f.cbremark) return {f.cbremark, f.eremarklen, "备注", "ReMark", "remark", "remark"};
  return {f.cbother, f.Eotherlen, "其他", "Other", "other", TrimText(Text(f.eother->text()))};
}

}  // namespace

void TFFormSet::cbinfoMouseUp() {
  ExportBoxMouseUp(*this, Box(*this, cbinfo));
}
void TFFormSet::cbbarcodeMouseUp() {
  ExportBoxMouseUp(*this, Box(*this, cbbarcode));
}
void TFFormSet::cbplunameMouseUp() {
  ExportBoxMouseUp(*this, Box(*this, cbpluname));
}
void TFFormSet::cborderMouseUp() {
  ExportBoxMouseUp(*this, Box(*this, cborder));
}
void TFFormSet::cbcountsMouseUp() {
  ExportBoxMouseUp(*this, Box(*this, cbcounts));
}
void TFFormSet::cbremarkMouseUp() {
  ExportBoxMouseUp(*this, Box(*this, cbremark));
}
void TFFormSet::cbotherMouseUp() {
  ExportBoxMouseUp(*this, Box(*this, cbother));
}

// Nothing else writes `exp.len`, and the exports pad by it: "确定" stores the
// widths of the chosen fields. The 其他 text is hidden (so empty) until its box
// is ticked and is mostly typed afterwards: "确定" stores it too.
void TFFormSet::SaveExpWidths() {
  // Without a database there is no chosen field whose width could be kept.
  if (!DataMdl || !DataMdl->LocalOpen()) return;
  try {
    for (QCheckBox* box : {cbinfo, cbbarcode, cbpluname, cborder, cbcounts, cbremark, cbother}) {
      const ExportBox b = Box(*this, box);
      Data().SetExportFieldLen(b.field, b.width->value());
    }
    if (cbother->isChecked()) {
      const ExportBox other = Box(*this, cbother);
      Data().SetExportFieldContent(other.field, other.content);
    }
  } catch (const std::exception& e) {
    ShowMessageTitled(AppTitle(), QString::fromUtf8(e.what()), DialogKind::Error, this);
  }
}

void TFFormSet::TimerExpDataTimer() {
  TimerExpData->stop();
  // Scanners that finish together queue their bills before the timer fires: each gets its own file.
  while (!ABillNo.isEmpty()) ExpPdData(ABillNo.takeFirst());
}

ExportLayout TFFormSet::TextExportLayout(ExportKind kind) const {
  ExportLayout layout;
  layout.kind = kind;
  layout.delimiter = ExportDelimiter(kind, cbDelimiter->currentIndex(), Text(EDelimiter->text()));
  layout.leftSign = TrimText(Text(ELeftSign->text()));
  layout.rightSign = TrimText(Text(ERightSign->text()));
  layout.title = Text(Mtitle->text());
  layout.addEnter = cbenter->isChecked();
  layout.addWrap = cbwrap->isChecked();
  layout.addOrder = cborder->isChecked();
  layout.orderLenText = Text(Eorderlen->text());
  return layout;
}

void TFFormSet::ExpPdData(const QString& BillNo) {
  Memo1->clear();
  std::optional<std::string> failure;
  try {
    Data().ExportStockTake(TextExportLayout(ExportKind::StockTake), TrimText(Text(Estorepath->text())),
                           Text(BillNo));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Unknown error";
  }
  Memo1->clear();
  if (!failure) return;
  // The scanning app was told "上传完成" long ago: the operator and the day log are told instead.
  const std::string text = "盘点导出失败：" + *failure;
  if (Form_main) Form_main->linfo->setText(QString::fromStdString(text));
  WriteZelLog(text, Text(BillNo));
}

void TFFormSet::SetupExport() {
  const std::pair<QCheckBox*, void (TFFormSet::*)()> boxes[] = {
      {cbinfo, &TFFormSet::cbinfoMouseUp},       {cbbarcode, &TFFormSet::cbbarcodeMouseUp},
      {cbpluname, &TFFormSet::cbplunameMouseUp}, {cborder, &TFFormSet::cborderMouseUp},
      {cbcounts, &TFFormSet::cbcountsMouseUp},   {cbremark, &TFFormSet::cbremarkMouseUp},
      {cbother, &TFFormSet::cbotherMouseUp}};
  for (const auto& [box, handler] : boxes)
    AfterEvent(box, QEvent::MouseButtonRelease, [this, handler = handler] { (this->*handler)(); });
  connect(scGPButton32, &QPushButton::clicked, this, &TFFormSet::SaveExpWidths);
  connect(TimerExpData, &QTimer::timeout, this, &TFFormSet::TimerExpDataTimer);
}
