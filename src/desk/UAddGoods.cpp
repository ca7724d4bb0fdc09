#include "desk/UAddGoods.h"

#include "desk/UgoodsList.h"
#include "shell/Dialogs.h"

TFAddGoods* FAddGoods = nullptr;

TFAddGoods::TFAddGoods(QWidget* parent) : TDeskEditDialog(parent) {
  setupUi(this);
  WireButtons(btnClose, CancalBtn, scGPButton32);
  InstallPriceKeyFilter(eJPrice);
  InstallPriceKeyFilter(EPrice);
}

void TFAddGoods::FormClose() {
  if (FAddGoods == this) FAddGoods = nullptr;
}

void TFAddGoods::Load(const dac::Query& row) {
  ABarCode = FieldText(row, "BarCode");
  eBarCode->setText(ABarCode);
  ePluName->setText(FieldText(row, "PluName"));
  Espec->setText(FieldText(row, "spec"));
  Eunit->setText(FieldText(row, "unit"));
  eJPrice->setText(FieldText(row, "JPrice"));
  EPrice->setText(FieldText(row, "Price"));
  ERemark->setText(FieldText(row, "Remark"));
}

void TFAddGoods::scGPButton32Click() {
  const QString barcode = eBarCode->text();
  if (barcode.isEmpty()) return;
  // A price that is no number would go as text into a numeric column.
  if (!IsPriceText(eJPrice->text())) {
    ShowMessage(QStringLiteral("进价不是有效的数字"));
    return;
  }
  if (!IsPriceText(EPrice->text())) {
    ShowMessage(QStringLiteral("售价不是有效的数字"));
    return;
  }
  dac::Query& q = DataMdl->UQyVx;
  try {
    if (Asign == 0) {
      q.SetSQL("select * from goods where barcode=:BarCode");
    } else {
      q.SetSQL("select * from goods where barcode=:BarCode and id<>:id");
      q.SetParam("id", Aid.toStdString());
    }
    q.SetParam("BarCode", barcode.toStdString());
    q.Open();
    const bool taken = q.RecordCount() > 0;
    q.Close();
    if (taken) {
      ShowMessage(QStringLiteral("条码存在"));
      return;
    }
    if (Asign == 0) {
      q.SetSQL(
          "INSERT INTO goods(BarCode,PluName,spec,unit,jprice,price,Remark,lrtime) "
          "VALUES(:BarCode,:PluName,:spec,:unit,:jprice,:price,:Remark,:lrtime)");
      q.SetParam("BarCode", barcode.toStdString());
    } else {
      q.SetSQL(
          "update goods set barcode=:barcode1, "
          "pluname=:pluname,spec=:spec,unit=:unit,jprice=:jprice,price=:price,"
          "remark=:remark,lrtime=:lrtime where barcode=:barcode2");
      q.SetParam("barcode1", barcode.toStdString());
      q.SetParam("barcode2", ABarCode.toStdString());
    }
    q.SetParam("PluName", ePluName->text().toStdString());
    q.SetParam("spec", Espec->text().toStdString());
    q.SetParam("unit", Eunit->text().toStdString());
    q.SetParam("jprice", eJPrice->text().toStdString());
    q.SetParam("price", EPrice->text().toStdString());
    q.SetParam("Remark", ERemark->text().toStdString());
    q.SetParam("lrtime", NewChangeMark());
    q.ExecSQL();
  } catch (const std::exception& e) {
    ShowDatabaseError(e);
    return;
  }
  close();
  RunDeskAction([] { ReloadDeskList(GoodsListSpec()); });
}
