// The customer list over the shared query UniCustomer (table Customer).
#pragma once

#include "desk/DeskList.h"

const DeskListSpec& CustomerListSpec();

class TFCustomer : public TDeskListForm {
  Q_OBJECT
 public:
  explicit TFCustomer(QWidget* parent = nullptr);

 protected:
  bool DialogOpen() const override;
  void OpenDialog(int mode, const dac::Query* row) override;
};

extern TFCustomer* FCustomer;
