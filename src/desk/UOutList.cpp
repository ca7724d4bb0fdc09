/*
 * The stock-out list, built on TBillListForm with the OutBill table and its texts. Adding and
 * editing open the stock-out dialog through RunEditDialog, and a double-click on a row calls
 * N4Click.
 */
#include "desk/UOutList.h"

#include "desk/HostableForms.h"
#include "desk/UAddOut.h"

TFOutList* FOutList = nullptr;
QV_DEFINE_HOSTABLE_FORM(TFOutList)

namespace {
BillListTexts OutTexts() {
  return {QStringLiteral("出库管理"),
          QStringLiteral("出库"),
          QStringLiteral("出库表.xls"),
          QStringLiteral("出库增加"),
          QStringLiteral("出库修改"),
          QStringLiteral("   请选择要修改的记录"),
          false,
          false};
}
}  // namespace

TFOutList::TFOutList(QWidget* parent) : TBillListForm(kOutBillTable, OutTexts(), parent) {
  setObjectName(QStringLiteral("FOutList"));
  connect(GridView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    RunDeskAction([this, index] { GridViewCellDblClick(index); });
  });
}

// The clicked index is ignored.
void TFOutList::GridViewCellDblClick(const QModelIndex&) {
  N4Click();
}

bool TFOutList::DialogIsOpen() const {
  return FAddOut != nullptr;
}

void TFOutList::RunDialog(int mode, const QString& title, const dac::Query* row) {
  RunEditDialog(FAddOut, this, mode, title, id, row);
}
