// The warehouse list over the shared query UniSubList (table Store).
#pragma once

#include "desk/DeskList.h"

const DeskListSpec& SubListSpec();

class TFSubList : public TDeskListForm {
  Q_OBJECT
 public:
  explicit TFSubList(QWidget* parent = nullptr);

 protected:
  bool DialogOpen() const override;
  void OpenDialog(int mode, const dac::Query* row) override;
};

extern TFSubList* FSubList;
