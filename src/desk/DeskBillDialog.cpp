#include "desk/DeskBillDialog.h"

#include "dac/Transaction.h"
#include "desk/DeskBillList.h"
#include "desk/DeskList.h"
#include "shell/Dialogs.h"
#include "shell/Udb.h"

const BillTable kInBillTable{DeskBillKind::StockIn, "InBill", "入库", "VendorCode", "VendorName"};
const BillTable kOutBillTable{DeskBillKind::StockOut, "OutBill", "出库", "CustCode", "CustName"};

TBillEditDialog::TBillEditDialog(const BillTable& table, QWidget* parent)
    : TDeskEditDialog(parent), table_(table) {}

void TBillEditDialog::BindEdits(const Edits& edits) {
  e_ = edits;
  InstallPriceKeyFilter(e_.jPrice);
  InstallPriceKeyFilter(e_.counts);
  InstallPriceKeyFilter(e_.price);
}

void TBillEditDialog::Load(const dac::Query& row) {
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
  if (Asign == 0) {
    if (e_.barCode->text().isEmpty()) return;
  } else if (QString::fromStdString(TrimText(e_.barCode->text().toStdString())).isEmpty()) {
    return;
  }
  if (!NumbersValid()) return;
  if (!(Asign == 0 ? Insert() : Update())) return;
  close();
  ReloadOwner();
}

bool TBillEditDialog::Insert() {
  const LocalDateTime now = LocalNow();
  dac::Query& q = DataMdl->UQyVx;
  const std::string table = table_.table;
  try {
    // The number test and the insert are one transaction, so no other writer takes the number between
    // them; it ends before any box opens, since the main thread's queued work runs in a box's loop.
    dac::Transaction transaction(*q.GetConnection());
    const std::string billNo = NewDeskBillNo(table_.kind, now, [&](const std::string& number) {
      q.SetSQL("select id from " + table + " where BillNo=:BillNo limit 1");
      q.SetParam("BillNo", number);
      q.Open();
      const bool taken = q.RecordCount() > 0;
      q.Close();
      return taken;
    });
    q.SetSQL("insert into " + table + "(BillNo,BillType,LrDate,LrTime," + table_.partyCode + "," +
             table_.partyName +
             ",BarCode,PluName,Spec,Unit,Remark,Counts,JPrice,Price,Amount,Total) values(:BillNo,:BillType,"
             ":LrDate,:LrTime,:PartyCode,:PartyName,:BarCode,:PluName,:Spec,:Unit,:Remark,:Counts,:JPrice,"
             ":Price,:Amount,:Total)");
    q.SetParam("BillNo", billNo);
    q.SetParam("BillType", std::string(table_.billType));
    q.SetParam("LrDate", FormatLocalDateTime("yyyy-mm-dd", now));
    q.SetParam("LrTime", FormatLocalDateTime("hh:nn:ss", now));
    q.SetParam("PartyCode", std::string());
    q.SetParam("PartyName", e_.party->text().toStdString());
    q.SetParam("BarCode", e_.barCode->text().toStdString());
    q.SetParam("PluName", e_.pluName->text().toStdString());
    q.SetParam("Spec", e_.spec->text().toStdString());
    q.SetParam("Unit", e_.unit->text().toStdString());
    q.SetParam("Remark", e_.remark->text().toStdString());
    q.SetParam("Counts", e_.counts->text().toStdString());
    q.SetParam("JPrice", e_.jPrice->text().toStdString());
    q.SetParam("Price", e_.price->text().toStdString());
    q.SetParam("Amount", AmountText(e_.jPrice->text(), e_.counts->text()));
    q.SetParam("Total", AmountText(e_.price->text(), e_.counts->text()));
    q.ExecSQL();
    transaction.Commit();
  } catch (const std::exception& e) {
    ShowDatabaseError(e);
    return false;
  }
  return true;
}

bool TBillEditDialog::Update() {
  dac::Query& q = DataMdl->UQyVx;
  try {
    q.SetSQL(std::string("update ") + table_.table +
             " set BarCode=:BarCode, PluName=:PluName, Spec=:Spec, Unit=:Unit, Remark=:Remark, " +
             table_.partyName +
             "=:PartyName, JPrice=:JPrice, Price=:Price, Counts=:Counts, Amount=:Amount, Total=:Total "
             "where id=:id");
    q.SetParam("BarCode", e_.barCode->text().toStdString());
    q.SetParam("PluName", e_.pluName->text().toStdString());
    q.SetParam("Spec", e_.spec->text().toStdString());
    q.SetParam("Unit", e_.unit->text().toStdString());
    q.SetParam("Remark", e_.remark->text().toStdString());
    q.SetParam("PartyName", e_.party->text().toStdString());
    q.SetParam("JPrice", dac::Value::Float(TextToFloat(e_.jPrice->text())));
    q.SetParam("Price", dac::Value::Float(TextToFloat(e_.price->text())));
    q.SetParam("Counts", dac::Value::Float(TextToFloat(e_.counts->text())));
    q.SetParam("Amount", AmountText(e_.jPrice->text(), e_.counts->text()));
    q.SetParam("Total", AmountText(e_.price->text(), e_.counts->text()));
    q.SetParam("id", Aid.toStdString());
    q.ExecSQL();
  } catch (const std::exception& e) {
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

void TBillEditDialog::ReloadOwner() {
  if (auto* list = qobject_cast<TBillListForm*>(parentWidget()))
    RunDeskAction([list] { list->ReloadAfterSave(); });
}
