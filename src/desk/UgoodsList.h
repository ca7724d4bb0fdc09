// The goods list over the shared query UniGoods (table Goods).
#pragma once

#include "desk/DeskList.h"

const DeskListSpec& GoodsListSpec();

class TFgoodsList : public TDeskListForm {
  Q_OBJECT
 public:
  explicit TFgoodsList(QWidget* parent = nullptr);

 protected:
  bool DialogOpen() const override;
  void OpenDialog(int mode, const dac::Query* row) override;
};

extern TFgoodsList* FgoodsList;
