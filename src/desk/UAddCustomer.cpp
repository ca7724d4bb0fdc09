#include "desk/UAddCustomer.h"

#include "core/CommonRoutines.h"
#include "desk/Ucustomer.h"
#include "shell/Dialogs.h"

TFAddCustomer* FAddCustomer = nullptr;

TFAddCustomer::TFAddCustomer(QWidget* parent) : TDeskEditDialog(parent) {
  setupUi(this);
  WireButtons(btnClose, CancalBtn, scGPButton32);
}

void TFAddCustomer::FormClose() {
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
  RunDeskAction([] { ReloadDeskList(CustomerListSpec()); });
}

// Adding tests the code as typed: a code of blanks is saved.
bool TFAddCustomer::Add(const std::string& code) {
  if (code.empty()) return false;
  dac::Query& q = DataMdl->UQyVx;
  try {
    q.SetSQL("select * from Customer where CustCode=:CustCode");
    q.SetParam("CustCode", code);
    q.Open();
    const bool taken = q.RecordCount() > 0;
    q.Close();
    if (taken) {
      ShowMessage(QStringLiteral("客户编码已存在"));
      return false;
    }
    q.SetSQL(
        "INSERT INTO Customer(CustCode,CustName,Tel,Address,Remark,Lrtime) "
        "VALUES(:CustCode,:CustName,:Tel,:Address,:Remark,:lrtime)");
    q.SetParam("CustCode", code);
    q.SetParam("CustName", eCustName->text().toStdString());
    q.SetParam("Tel", ETel->text().toStdString());
    q.SetParam("Address", EAddress->text().toStdString());
    q.SetParam("Remark", ERemark->text().toStdString());
    q.SetParam("lrtime", NewChangeMark());
    q.ExecSQL();
  } catch (const std::exception& e) {
    ShowDatabaseError(e);
    return false;
  }
  return true;
}

bool TFAddCustomer::Edit(const std::string& code) {
  if (TrimText(code).empty()) return false;
  dac::Query& q = DataMdl->UQyVx;
  try {
    q.SetSQL("select * from Customer where CustCode=:CustCode and CustCode<>:CustCode2");
    q.SetParam("CustCode", code);
    q.SetParam("CustCode2", ACustCode.toStdString());
    q.Open();
    const bool taken = q.RecordCount() > 0;
    q.Close();
    if (taken) {
      ShowMessage(QStringLiteral("客户编码已存在"));
      return false;
    }
    q.SetSQL(
        "update Customer set  CustCode=:CustCode1, "
        "CustName=:CustName,tel=:tel,remark=:remark,Address=:Address,"
        "lrtime=:lrtime where CustCode=:CustCode2");
    q.SetParam("CustCode1", code);
    q.SetParam("CustCode2", ACustCode.toStdString());
    q.SetParam("CustName", eCustName->text().toStdString());
    q.SetParam("tel", ETel->text().toStdString());
    q.SetParam("remark", ERemark->text().toStdString());
    q.SetParam("Address", EAddress->text().toStdString());
    q.SetParam("lrtime", NewChangeMark());
    q.ExecSQL();
  } catch (const std::exception& e) {
    ShowMessage(QStringLiteral("UPDATE执行失败：%1\r\n错误类名：%2")
                    .arg(QString::fromUtf8(e.what()), ExceptionTypeName(e)));
    return false;
  }
  return true;
}
