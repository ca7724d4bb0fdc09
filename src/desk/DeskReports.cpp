/*
 * Builds a report form on the desk list. It hides 新增, 修改, 删除 and the drop-down button, and makes
 * pmtxtxls, with its four text-export and delete items, the grid's context menu in place of
 * dxBarPopupMenu1.
 */
#include "desk/DeskReports.h"

TDeskReportForm::TDeskReportForm(const DeskListSpec& spec, QWidget* parent) : TDeskListForm(spec, parent) {
  for (QWidget* w : {static_cast<QWidget*>(dxBarLargeButton2), static_cast<QWidget*>(EditBtn),
                     static_cast<QWidget*>(dxBarLargeButton3), static_cast<QWidget*>(dxBarLargeButton11)})
    w->hide();
  pmtxtxls = new QMenu(this);
  pmtxtxls->setObjectName("pmtxtxls");
  ExportTextAll = pmtxtxls->addAction(QStringLiteral("导出文本全部"));
  ExportTextFormat = pmtxtxls->addAction(QStringLiteral("导出文本设定格式"));
  DeleteLine = pmtxtxls->addAction(QStringLiteral("删除本行"));
  DeleteBill = pmtxtxls->addAction(QStringLiteral("删除本单"));
  SetGridMenu(pmtxtxls);
}
