// The warehouse dialog: code and name of one Store row.
#pragma once

#include "desk/DeskEditDialog.h"
#include "ui_UAddSub.h"

class TFAddSub : public TDeskEditDialog, public Ui::TFAddSub {
  Q_OBJECT
 public:
  explicit TFAddSub(QWidget* parent = nullptr);

  QString ABarCode;  // the warehouse code when the dialog opened

  void Load(const dac::Query& row) override;
  void scGPButton32Click() override;

 protected:
  void FormClose() override;
};

extern TFAddSub* FAddSub;
