/*
 * The stock-in list under the object name PrintList and the title 标签打印, with its button widened by
 * 40 pixels for the new text.
 */
#include "desk/UPrintList.h"

#include "desk/HostableForms.h"

TPrintList* PrintList = nullptr;
QV_DEFINE_HOSTABLE_FORM(TPrintList)

TPrintList::TPrintList(QWidget* parent) : TFInList(parent) {
  setObjectName(QStringLiteral("PrintList"));
  setWindowTitle(QStringLiteral("标签打印"));
  scGPCharGlyphButton10->setText(QStringLiteral("标签打印"));
  scGPCharGlyphButton10->setMinimumWidth(scGPCharGlyphButton10->minimumWidth() + 40);
}
