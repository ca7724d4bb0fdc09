// The stock-out line dialog, opened by the stock-out list.
#pragma once

#include "desk/DeskBillDialog.h"
#include "ui_UAddOut.h"

class TFAddOut : public TBillEditDialog, public Ui::TFAddOut {
  Q_OBJECT
 public:
  explicit TFAddOut(QWidget* parent = nullptr);

 protected:
  void FormClose() override;
};

extern TFAddOut* FAddOut;
