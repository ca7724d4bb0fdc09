// The report forms on the desk list pattern: read-only lists whose rows the statements compute from the
// bill lines. Only 刷新, 导出 and 打印 show in the toolbar (导出 and 打印 do nothing); the grid's menu is
// `pmtxtxls`.
#pragma once

#include <QMenu>

#include "desk/DeskList.h"

class TDeskReportForm : public TDeskListForm {
  Q_OBJECT
 public:
  TDeskReportForm(const DeskListSpec& spec, QWidget* parent);

  QMenu* pmtxtxls;
  QAction* ExportTextAll;     // 导出文本全部
  QAction* ExportTextFormat;  // 导出文本设定格式
  QAction* DeleteLine;        // 删除本行
  QAction* DeleteBill;        // 删除本单
};
