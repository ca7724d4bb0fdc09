// The stock-in line dialog, opened by the stock-in list and the label print list.
#pragma once

#include "desk/DeskBillDialog.h"
#include "ui_UAddIn.h"

class TFAddIn : public TBillEditDialog, public Ui::TFAddIn {
  Q_OBJECT
 public:
  explicit TFAddIn(QWidget* parent = nullptr);

 protected:
  void FormClose() override;
};

extern TFAddIn* FAddIn;
