// The goods dialog: barcode, name, 规格 (size), unit, remark and the two prices of one Goods row.
#pragma once

#include "desk/DeskEditDialog.h"
#include "ui_UAddGoods.h"

class TFAddGoods : public TDeskEditDialog, public Ui::TFAddGoods {
  Q_OBJECT
 public:
  explicit TFAddGoods(QWidget* parent = nullptr);

  QString ABarCode;  // the barcode when the dialog opened

  void Load(const dac::Query& row) override;
  void scGPButton32Click() override;

 protected:
  void FormClose() override;
};

extern TFAddGoods* FAddGoods;
