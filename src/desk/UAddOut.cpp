/*
 * Stock-out line dialog on kOutBillTable; the base class handles saving the nine bound edits,
 * including the customer name. A small figure drawn in code sits beside the customer edit, and
 * FAddOut is cleared only when it is this dialog.
 */
#include "desk/UAddOut.h"

#include <QPainter>
#include <QPixmap>

TFAddOut* FAddOut = nullptr;

namespace {
// The small picture beside the customer edit: a person's head and shoulders.
QPixmap CustomerPicture() {
  // The figure is drawn on a transparent 24 by 24 pixmap: a 10 by 10 circle at (7,2) for the head
  // over an 18 by 10 rounded rectangle at (3,13) for the shoulders.
  QPixmap pm(24, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x40, 0x80, 0xC0));
  p.drawEllipse(QRectF(7, 2, 10, 10));
  p.drawRoundedRect(QRectF(3, 13, 18, 10), 5, 5);
  return pm;
}
}  // namespace

TFAddOut::TFAddOut(QWidget* parent) : TBillEditDialog(kOutBillTable, parent) {
  setupUi(this);
  ImgCust->setPixmap(CustomerPicture());
  WireButtons(btnClose, CancalBtn, scGPButton32);
  BindEdits({eBarCode, ePluName, eCustName, Espec, Eunit, eJPrice, EPrice, ECounts, ERemark});
}

void TFAddOut::FormClose() {
  if (FAddOut == this) FAddOut = nullptr;
}
