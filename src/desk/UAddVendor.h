// The vendor dialog: code, name, telephone, address and remark of one Vendor row. It closes after every
// outcome of 确定.
#pragma once

#include "desk/DeskEditDialog.h"
#include "ui_UAddVendor.h"

class TFAddVendor : public TDeskEditDialog, public Ui::TFAddVendor {
  Q_OBJECT
 public:
  explicit TFAddVendor(QWidget* parent = nullptr);

  QString Avendorcode;  // the code when the dialog opened

  void Load(const dac::Query& row) override;
  void scGPButton32Click() override;

 protected:
  void FormClose() override;

 private:
  void Save();
};

extern TFAddVendor* FAddVendor;
