/*
 * Stock-in line dialog on kInBillTable; the base class handles saving the nine bound edits. FAddIn
 * is cleared only when it is this dialog.
 */
#include "desk/UAddIn.h"

TFAddIn* FAddIn = nullptr;

TFAddIn::TFAddIn(QWidget* parent) : TBillEditDialog(kInBillTable, parent) {
  setupUi(this);
  WireButtons(btnClose, CancalBtn, scGPButton32);
  BindEdits({eBarCode, ePluName, eVendorName, Espec, Eunit, eJPrice, EPrice, ECounts, ERemark});
}

void TFAddIn::FormClose() {
  if (FAddIn == this) FAddIn = nullptr;
}
