/*
 * The line dialog for both bill tables, told apart only by the BillTable it gets. BindEdits must
 * run before Load or any save, since every method reaches the edits through e_. A save goes from
 * scGPButton32Click through NumbersValid to Insert (Asign 0) or Update, both through DataMdl. Only
 * when that succeeds does the dialog close and ask its owning list to reload.
 */
#include "desk/DeskBillDialog.h"

#include "desk/DeskBillList.h"
#include "desk/DeskList.h"
#include "shell/Dialogs.h"
#include "shell/Udb.h"

// These have static storage: the dialog keeps only a reference to its BillTable, so any table
// handed to it must outlive it.
const BillTable kInBillTable{DeskBillKind::StockIn, "InBill", "入库", "VendorCode", "VendorName"};
const BillTable kOutBillTable{DeskBillKind::StockOut, "OutBill", "出库", "CustCode", "CustName"};

TBillEditDialog::TBillEditDialog(const BillTable& table, QWidget* parent)
    : TDeskEditDialog(parent), table_(table) {}

void TBillEditDialog::BindEdits(const Edits& edits) {
  e_ = edits;
  // Only the three number edits get the price key filter.
  InstallPriceKeyFilter(e_.jPrice);
  InstallPriceKeyFilter(e_.counts);
  InstallPriceKeyFilter(e_.price);
}

void TBillEditDialog::Load(const dac::Query& row) {
  // The party edit reads whichever column partyName names, VendorName or CustName.
  e_.party->setText(FieldText(row, table_.partyName));
  e_.barCode->setText(FieldText(row, "BarCode"));
  e_.pluName->setText(FieldText(row, "PluName"));
  e_.spec->setText(FieldText(row, "Spec"));
  e_.unit->setText(FieldText(row, "Unit"));
  e_.counts->setText(FieldText(row, "Counts"));
  e_.jPrice->setText(FieldText(row, "JPrice"));
  e_.price->setText(FieldText(row, "Price"));
  e_.remark->setText(FieldText(row, "Remark"));
}

bool TBillEditDialog::NumbersValid() {
  // A text that is no number would be stored as text in a numeric column, which the reports misread.
  const std::pair<QLineEdit*, const char*> checks[] = {
      {e_.jPrice, "进价不是有效的数字"}, {e_.price, "售价不是有效的数字"}, {e_.counts, "数量不是有效的数字"}};
  for (const auto& [edit, message] : checks) {
    if (!IsDecimalText(edit->text())) {
      ShowMessage(QString::fromUtf8(message), this);
      return false;
    }
  }
  return true;
}

void TBillEditDialog::scGPButton32Click() {
  // In add mode only a truly empty bar code is refused. In edit mode a bar code of blanks is
  // refused too, because it is trimmed first.
  if (Asign == 0) {
    if (e_.barCode->text().isEmpty()) return;
  } else if (QString::fromStdString(TrimText(e_.barCode->text().toStdString())).isEmpty()) {
    return;
  }
  if (!NumbersValid()) return;
  // On failure the dialog stays open; Insert and Update have already shown their error.
  if (!(Asign == 0 ? Insert() : Update())) return;
  close();
  ReloadOwner();
}

bool TBillEditDialog::Insert() {
  // One reading of the clock feeds LrDate, LrTime and the bill number, so all three agree.
  const LocalDateTime now = LocalNow();
  try {
    NewBillLine line;
    TypedValues(line);
    line.billType = table_.billType;
    line.lrDate = FormatLocalDateTime("yyyy-mm-dd", now);
    line.lrTime = FormatLocalDateTime("hh:nn:ss", now);
    // Insert stores the counts and prices as typed texts, while Update converts them to double
    // with TextToFloat.
    line.counts = e_.counts->text().toStdString();
    line.jPrice = e_.jPrice->text().toStdString();
    line.price = e_.price->text().toStdString();
    // InsertBillLine receives a number maker. It calls that maker with its own taken predicate,
    // and the maker steps from now with NewDeskBillNo.
    DataMdl->InsertBillLine(Names(), line,
                            [&](const BillNoTaken& taken) { return NewDeskBillNo(table_.kind, now, taken); });
  } catch (const std::exception& e) {
    ShowDatabaseError(e);
    return false;
  }
  return true;
}

bool TBillEditDialog::Update() {
  try {
    BillLineChange line;
    TypedValues(line);
    line.jPrice = TextToFloat(e_.jPrice->text());
    line.price = TextToFloat(e_.price->text());
    line.counts = TextToFloat(e_.counts->text());
    DataMdl->UpdateBillLine(Names(), Aid.toStdString(), line);
  } catch (const std::exception& e) {
    // Stock-out shows its own message with the exception text and type name; stock-in goes through
    // ShowDatabaseError.
    if (table_.kind == DeskBillKind::StockOut)
      ShowMessage(QStringLiteral("UPDATE执行失败：") + QString::fromUtf8(e.what()) +
                      QStringLiteral("\r\n错误类名：") + ExceptionTypeName(e),
                  this);
    else
      ShowDatabaseError(e);
    return false;
  }
  return true;
}

BillTableNames TBillEditDialog::Names() const {
  return {table_.table, table_.partyCode, table_.partyName};
}

void TBillEditDialog::TypedValues(BillLineValues& line) const {
  line.partyName = e_.party->text().toStdString();
  line.barCode = e_.barCode->text().toStdString();
  line.pluName = e_.pluName->text().toStdString();
  line.spec = e_.spec->text().toStdString();
  line.unit = e_.unit->text().toStdString();
  line.remark = e_.remark->text().toStdString();
  // Amount is cost price times count and total is sale price times count, both as exact decimal
  // text.
  line.amount = AmountText(e_.jPrice->text(), e_.counts->text());
  line.total = AmountText(e_.price->text(), e_.counts->text());
}

void TBillEditDialog::ReloadOwner() {
  // A reload happens only when the parent is a TBillListForm; under any other parent nothing is
  // reloaded.
  if (auto* list = qobject_cast<TBillListForm*>(parentWidget()))
    RunDeskAction([list] { list->ReloadAfterSave(); });
}
