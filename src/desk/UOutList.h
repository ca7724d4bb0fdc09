// The stock-out list: every line of OutBill, added and edited in the stock-out dialog.
#pragma once

#include "desk/DeskBillList.h"

class TFOutList : public TBillListForm {
  Q_OBJECT
 public:
  explicit TFOutList(QWidget* parent = nullptr);

  void GridViewCellDblClick(const QModelIndex& index);

 protected:
  bool DialogIsOpen() const override;
  void RunDialog(int mode, const QString& title, const dac::Query* row) override;
};

extern TFOutList* FOutList;
