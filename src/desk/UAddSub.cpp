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
  ABarCode = FieldText(row, "storeid");
  estoreid->setText(ABarCode);
  estoreName->setText(FieldText(row, "storename"));
}

void TFAddSub::scGPButton32Click() {
  const QString code = estoreid->text();
  if (code.isEmpty()) return;
  dac::Query& q = DataMdl->UQyVx;
  try {
    q.Close();
    if (Asign == 0) {
      q.SetSQL("select * from store where storeid=:storeid");
    } else {
      q.SetSQL("select * from store where storeid=:storeid and id<>:id");
      q.SetParam("id", Aid.toStdString());
    }
    q.SetParam("storeid", code.toStdString());
    q.Open();
    const bool taken = q.RecordCount() > 0;
    q.Close();
    if (taken) {
      ShowMessage(QStringLiteral("编码已存在"));
      return;
    }
    if (Asign == 0) {
      q.SetSQL("INSERT INTO Store(storeid,storename) VALUES(:storeid,:storename)");
    } else {
      q.SetSQL("update Store set storeid=:storeid1, storename=:storename where storeid=:storeid2");
      q.SetParam("storeid2", ABarCode.toStdString());
    }
    q.SetParam(Asign == 0 ? "storeid" : "storeid1", code.toStdString());
    q.SetParam("storename", estoreName->text().toStdString());
    q.ExecSQL();
  } catch (const std::exception& e) {
    ShowDatabaseError(e);
    return;
  }
  close();
  RunDeskAction([] { ReloadDeskList(SubListSpec()); });
}
