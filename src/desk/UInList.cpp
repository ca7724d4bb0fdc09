/*
 * The stock-in list, built on TBillListForm with the InBill table and its texts, plus a report
 * whose dataset reads DataMdl->UniIn. The print, design and import toolbar actions each run
 * through RunDeskAction. Adding and editing open the stock-in dialog through RunEditDialog.
 */
#include "desk/UInList.h"

#include <QFileInfo>

#include "core/ProgramState.h"
#include "desk/HostableForms.h"
#include "desk/UAddIn.h"
#include "desk/XlsImport.h"

TFInList* FInList = nullptr;
QV_DEFINE_HOSTABLE_FORM(TFInList)

namespace {
BillListTexts InTexts() {
  return {QStringLiteral("入库管理"),
          QStringLiteral("入库"),
          QStringLiteral("入库表.xls"),
          QStringLiteral("入库增加"),
          QStringLiteral("入库修改"),
          QStringLiteral("    请选择要修改的记录"),
          true,
          true};
}
}  // namespace

TFInList::TFInList(QWidget* parent)
    : TBillListForm(kInBillTable, InTexts(), parent),
      frxReportIn(new QvReport(BuiltInDesign::ReportIn, this)),
      frxDBDataset1(QStringLiteral("frxDBDataset1"), DataMdl ? &DataMdl->UniIn : nullptr) {
  setObjectName(QStringLiteral("FInList"));
  frxReportIn->setObjectName(QStringLiteral("frxReportIn"));
  frxReportIn->AddDataSet(&frxDBDataset1);
  connect(dxBarLargeButton7, &QToolButton::clicked, this,
          [this] { RunDeskAction([this] { dxBarLargeButton7Click(); }); });
  connect(dxBarLargeButton12, &QAction::triggered, this,
          [this] { RunDeskAction([this] { dxBarLargeButton12Click(); }); });
  connect(dxBarLargeButton13, &QAction::triggered, this,
          [this] { RunDeskAction([this] { dxBarLargeButton13Click(); }); });
}

bool TFInList::DialogIsOpen() const {
  return FAddIn != nullptr;
}

void TFInList::RunDialog(int mode, const QString& title, const dac::Query* row) {
  RunEditDialog(FAddIn, this, mode, title, id, row);
}

QString TFInList::TemplatePath() {
  return QString::fromStdString(ExeDir) + QStringLiteral("report/BillIn.fr3");
}

bool TFInList::LoadTemplate() {
  // Only a Refused status counts as failure; any other status lets printing or designing go on.
  return frxReportIn->LoadFromFile(TemplatePath()) != report::LoadStatus::Refused;
}

void TFInList::dxBarLargeButton7Click() {
  // An empty list prints nothing.
  if (listQuery().RecordCount() == 0) return;
  if (!LoadTemplate()) return;
  frxReportIn->ShowReport();
}

void TFInList::dxBarLargeButton12Click() {
  if (!LoadTemplate()) return;
  frxReportIn->DesignReport(TemplatePath());
}

void TFInList::dxBarLargeButton13Click() {
  RunInBillXlsImport(this);
}
