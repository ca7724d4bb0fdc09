/*
 * Add and edit dialog for a store row with its storeid and storename. Load keeps the opening
 * storeid in ABarCode, which then keys the update. The save button requires a non-empty id and
 * checks it is not taken, excluding Aid when editing. It then inserts or updates the row, closes
 * the dialog and reloads the sub list.
 */
#include "desk/UAddSub.h"

#include "desk/USubList.h"
#include "shell/Dialogs.h"

TFAddSub* FAddSub = nullptr;

TFAddSub::TFAddSub(QWidget* parent) : TDeskEditDialog(parent) {
  setupUi(this);
  WireButtons(btnClose, CancalBtn, scGPButton32);
}

void TFAddSub::FormClose() {
  if (FAddSub == this) FAddSub = nullptr;
}

void TFAddSub::Load(const dac::Query& row) {
  // ABarCode holds the store id here.
  ABarCode = FieldText(row, "storeid");
  estoreid->setText(ABarCode);
  estoreName->setText(FieldText(row, "storename"));
}

void TFAddSub::scGPButton32Click() {
  const QString code = estoreid->text();
  if (code.isEmpty()) return;
  try {
    const std::optional<std::string> except =
        Asign == 0 ? std::nullopt : std::optional<std::string>(Aid.toStdString());
    if (DataMdl->StoreIdTaken(code.toStdString(), except)) {
      ShowMessage(QStringLiteral("编码已存在"));
      return;
    }
    const StoreRecord r{code.toStdString(), estoreName->text().toStdString()};
    if (Asign == 0)
      DataMdl->InsertStore(r);
    else
      DataMdl->UpdateStore(ABarCode.toStdString(), r);
  } catch (const std::exception& e) {
    // A database failure leaves the dialog open.
    ShowDatabaseError(e);
    return;
  }
  close();
  RunDeskAction([] { ReloadDeskList(SubListSpec()); });
}
