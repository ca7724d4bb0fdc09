/*
 * Add and edit dialog for a Goods row. The save button checks, in order, that the barcode is
 * non-empty, that both prices are valid and that the barcode is not taken. It then inserts the
 * row, or updates it keyed by ABarCode, the barcode at open time. Only a completed save closes the
 * dialog and reloads the goods list.
 */
#include "desk/UAddGoods.h"

#include "desk/UgoodsList.h"
#include "shell/Dialogs.h"

TFAddGoods* FAddGoods = nullptr;

TFAddGoods::TFAddGoods(QWidget* parent) : TDeskEditDialog(parent) {
  setupUi(this);
  WireButtons(btnClose, CancalBtn, scGPButton32);
  // Both price edits get the same key filter.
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
  try {
    // When editing, Aid is passed as the value the check excludes; adding excludes nothing.
    const std::optional<std::string> except =
        Asign == 0 ? std::nullopt : std::optional<std::string>(Aid.toStdString());
    if (DataMdl->GoodsBarCodeTaken(barcode.toStdString(), except)) {
      ShowMessage(QStringLiteral("条码存在"));
      return;
    }
    // Prices are stored as their typed text, which IsPriceText has already accepted.
    const GoodsRecord r{barcode.toStdString(),         ePluName->text().toStdString(),
                        Espec->text().toStdString(),   Eunit->text().toStdString(),
                        eJPrice->text().toStdString(), EPrice->text().toStdString(),
                        ERemark->text().toStdString(), NewChangeMark()};
    if (Asign == 0)
      DataMdl->InsertGoods(r);
    else
      DataMdl->UpdateGoods(ABarCode.toStdString(), r);
  } catch (const std::exception& e) {
    // Any failure leaves the dialog open with its edits as they are.
    ShowDatabaseError(e);
    return;
  }
  close();
  RunDeskAction([] { ReloadDeskList(GoodsListSpec()); });
}
