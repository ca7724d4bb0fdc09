// The stock-in and stock-out line dialogs: one line of InBill or OutBill added (a bill of its own, with a
// number no line of the table holds) or edited. Enter moves to the next edit and never saves (as in every
// desk edit dialog); the price and count edits take only digits, "." and backspace; a number text that is
// none refuses the save.
#pragma once

#include <QLineEdit>

#include "desk/DeskBill.h"
#include "desk/DeskEditDialog.h"
#include "shell/Udb.h"

struct BillTable {
  DeskBillKind kind;
  const char* table;      // "InBill", "OutBill"
  const char* billType;   // "入库", "出库"
  const char* partyCode;  // "VendorCode", "CustCode"
  const char* partyName;  // "VendorName", "CustName"
};
extern const BillTable kInBillTable;
extern const BillTable kOutBillTable;

class TBillEditDialog : public TDeskEditDialog {
  Q_OBJECT
 public:
  TBillEditDialog(const BillTable& table, QWidget* parent);

  void Load(const dac::Query& row) override;
  void scGPButton32Click() override;

 protected:
  struct Edits {
    QLineEdit *barCode, *pluName, *party, *spec, *unit, *jPrice, *price, *counts, *remark;
  };
  // After setupUi: the edits in tab order, with their key filters.
  void BindEdits(const Edits& edits);

 private:
  bool NumbersValid();
  bool Insert();
  bool Update();
  BillTableNames Names() const;
  void TypedValues(BillLineValues& line) const;
  // The list that opened the dialog runs its search or its refresh, by its QSign.
  void ReloadOwner();

  const BillTable& table_;
  Edits e_{};
};
