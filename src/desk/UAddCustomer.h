// The customer dialog: code, name, telephone, address and remark of one Customer row. It stays open
// unless the save succeeded.
#pragma once

#include "desk/DeskEditDialog.h"
#include "ui_UAddCustomer.h"

class TFAddCustomer : public TDeskEditDialog, public Ui::TFAddCustomer {
  Q_OBJECT
 public:
  explicit TFAddCustomer(QWidget* parent = nullptr);

  QString ACustCode;  // the code when the dialog opened

  void Load(const dac::Query& row) override;
  void scGPButton32Click() override;

 protected:
  void FormClose() override;

 private:
  bool Add(const std::string& code);
  bool Edit(const std::string& code);
};

extern TFAddCustomer* FAddCustomer;
