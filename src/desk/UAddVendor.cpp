/*
 * Edits one Vendor row. Load fills the edits and remembers the code the row had when opened; 确定
 * runs Save and then closes the dialog, whatever Save did. Save checks the code against the other
 * rows, then inserts or updates through DataMdl, and reloads the vendor list only when no database
 * step threw.
 */
#include "desk/UAddVendor.h"

#include "core/CommonRoutines.h"
#include "desk/UVendor.h"
#include "shell/Dialogs.h"

TFAddVendor* FAddVendor = nullptr;

TFAddVendor::TFAddVendor(QWidget* parent) : TDeskEditDialog(parent) {
  setupUi(this);
  WireButtons(btnClose, CancalBtn, scGPButton32);
}

void TFAddVendor::FormClose() {
  // The global is cleared only while it still points at this dialog, so a newer instance stays
  // registered.
  if (FAddVendor == this) FAddVendor = nullptr;
}

void TFAddVendor::Load(const dac::Query& row) {
  Avendorcode = FieldText(row, "VendorCode");
  eVendorCode->setText(Avendorcode);
  eVendorName->setText(FieldText(row, "VendorName"));
  ETel->setText(FieldText(row, "Tel"));
  EAddress->setText(FieldText(row, "Address"));
  ERemark->setText(FieldText(row, "Remark"));
}

void TFAddVendor::scGPButton32Click() {
  Save();
  close();
}

void TFAddVendor::Save() {
  const std::string code = eVendorCode->text().toStdString();
  // A blank code saves nothing, and the dialog still closes.
  if (TrimText(code).empty()) return;
  try {
    // When editing, the row's own opened code is left out of the check, so keeping the code
    // unchanged is not reported as taken.
    const std::optional<std::string> except =
        Asign == 0 ? std::nullopt : std::optional<std::string>(Avendorcode.toStdString());
    if (DataMdl->VendorCodeTaken(code, except)) {
      ShowMessage(QStringLiteral("供应商编码已存在"));
      return;
    }
    const PartyRecord r{code,
                        eVendorName->text().toStdString(),
                        ETel->text().toStdString(),
                        EAddress->text().toStdString(),
                        ERemark->text().toStdString(),
                        NewChangeMark()};
    if (Asign == 0)
      DataMdl->InsertVendor(r);
    else
      DataMdl->UpdateVendor(Avendorcode.toStdString(), r);
  } catch (const std::exception& e) {
    ShowDatabaseError(e);
    return;
  }
  RunDeskAction([] { ReloadDeskList(VendorListSpec()); });
}
