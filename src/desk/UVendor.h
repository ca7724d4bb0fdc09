// The vendor list over the shared query UniVendor (table Vendor).
#pragma once

#include "desk/DeskList.h"

const DeskListSpec& VendorListSpec();

class TFVendor : public TDeskListForm {
  Q_OBJECT
 public:
  explicit TFVendor(QWidget* parent = nullptr);

 protected:
  bool DialogOpen() const override;
  void OpenDialog(int mode, const dac::Query* row) override;
};

extern TFVendor* FVendor;
