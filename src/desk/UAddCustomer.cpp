/*
 * Add and edit dialog for a Customer row. Load fills the edits and keeps the opening code in
 * ACustCode. The save button runs Add when Asign is 0 and Edit otherwise. Only a successful save
 * closes the dialog and then reloads the customer list through RunDeskAction. FormClose clears
 * FAddCustomer only when it still points at this dialog.
 */
#include "desk/UAddCustomer.h"

#include "core/CommonRoutines.h"
#include "desk/Ucustomer.h"
#include "shell/Dialogs.h"

TFAddCustomer* FAddCustomer = nullptr;

namespace {

// Gathers the edits into a PartyRecord with a fresh change mark; the code is passed in separately.
PartyRecord Typed(const TFAddCustomer& d, const std::string& code) {
  return {code,
          d.eCustName->text().toStdString(),
          d.ETel->text().toStdString(),
          d.EAddress->text().toStdString(),
          d.ERemark->text().toStdString(),
          NewChangeMark()};
}

}  // namespace

TFAddCustomer::TFAddCustomer(QWidget* parent) : TDeskEditDialog(parent) {
  setupUi(this);
  WireButtons(btnClose, CancalBtn, scGPButton32);
}

void TFAddCustomer::FormClose() {
  // A newer dialog stored in the global is left in place.
  if (FAddCustomer == this) FAddCustomer = nullptr;
}

void TFAddCustomer::Load(const dac::Query& row) {
  ACustCode = FieldText(row, "CustCode");
  eCustCode->setText(ACustCode);
  eCustName->setText(FieldText(row, "CustName"));
  ETel->setText(FieldText(row, "Tel"));
  EAddress->setText(FieldText(row, "Address"));
  ERemark->setText(FieldText(row, "Remark"));
}

void TFAddCustomer::scGPButton32Click() {
  const std::string code = eCustCode->text().toStdString();
  const bool saved = Asign == 0 ? Add(code) : Edit(code);
  if (!saved) return;
  close();
  // The dialog closes before the list is reloaded.
  RunDeskAction([] { ReloadDeskList(CustomerListSpec()); });
}

// Adding tests the code as typed: a code of blanks is saved.
bool TFAddCustomer::Add(const std::string& code) {
  if (code.empty()) return false;
  try {
    if (DataMdl->CustomerCodeTaken(code, std::nullopt)) {
      ShowMessage(QStringLiteral("客户编码已存在"));
      return false;
    }
    DataMdl->InsertCustomer(Typed(*this, code));
  } catch (const std::exception& e) {
    ShowDatabaseError(e);
    return false;
  }
  return true;
}

bool TFAddCustomer::Edit(const std::string& code) {
  // Unlike Add, Edit trims the code, so a code of blanks is refused here.
  if (TrimText(code).empty()) return false;
  try {
    // The opening code is excluded from the check, so keeping the customer's own code is not a
    // clash.
    if (DataMdl->CustomerCodeTaken(code, ACustCode.toStdString())) {
      ShowMessage(QStringLiteral("客户编码已存在"));
      return false;
    }
    // The update is keyed by the opening code, so the code itself can be changed.
    DataMdl->UpdateCustomer(ACustCode.toStdString(), Typed(*this, code));
  } catch (const std::exception& e) {
    // Edit failures show the exception text together with its type name, not ShowDatabaseError.
    ShowMessage(QStringLiteral("UPDATE执行失败：%1\r\n错误类名：%2")
                    .arg(QString::fromUtf8(e.what()), ExceptionTypeName(e)));
    return false;
  }
  return true;
}
