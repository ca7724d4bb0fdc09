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
  if (TrimText(code).empty()) return;
  dac::Query& q = DataMdl->UQyVx;
  try {
    if (Asign == 0) {
      q.SetSQL("select * from Vendor where VendorCode=:VendorCode");
    } else {
      q.SetSQL("select * from Vendor where VendorCode=:VendorCode and VendorCode<>:VendorCode2");
      q.SetParam("VendorCode2", Avendorcode.toStdString());
    }
    q.SetParam("VendorCode", code);
    q.Open();
    const bool taken = q.RecordCount() > 0;
    q.Close();
    if (taken) {
      ShowMessage(QStringLiteral("供应商编码已存在"));
      return;
    }
    if (Asign == 0) {
      q.SetSQL(
          "INSERT INTO Vendor(VendorCode,VendorName,Tel,Address,Remark,LrTime) "
          "VALUES(:VendorCode,:VendorName,:Tel,:Address,:Remark,:LrTime)");
      q.SetParam("VendorCode", code);
    } else {
      q.SetSQL(
          "update Vendor set VendorCode=:VendorCode1,VendorName=:VendorName,tel=:tel,remark=:remark,"
          "Address=:Address,Lrtime=:Lrtime where VendorCode=:VendorCode2");
      q.SetParam("VendorCode1", code);
      q.SetParam("VendorCode2", Avendorcode.toStdString());
    }
    q.SetParam("VendorName", eVendorName->text().toStdString());
    q.SetParam("Tel", ETel->text().toStdString());
    q.SetParam("Address", EAddress->text().toStdString());
    q.SetParam("Remark", ERemark->text().toStdString());
    q.SetParam("LrTime", NewChangeMark());
    q.ExecSQL();
  } catch (const std::exception& e) {
    ShowDatabaseError(e);
    return;
  }
  RunDeskAction([] { ReloadDeskList(VendorListSpec()); });
}
