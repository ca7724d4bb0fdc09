// The stock-in list: every line of InBill, added and edited in the stock-in dialog, printed through the
// report template report/BillIn.fr3 or the built-in empty page.
#pragma once

#include "desk/DeskBillList.h"
#include "report/QvReport.h"
#include "report/QvReportDataSet.h"

class TFInList : public TBillListForm {
  Q_OBJECT
 public:
  explicit TFInList(QWidget* parent = nullptr);

  QvReport* frxReportIn;
  QvReportDataSet frxDBDataset1;

  void dxBarLargeButton7Click();   // 打印
  void dxBarLargeButton12Click();  // 报表设置
  void dxBarLargeButton13Click();  // 导入数据

  // The template the list prints: the program folder's report/BillIn.fr3.
  static QString TemplatePath();

 protected:
  bool DialogIsOpen() const override;
  void RunDialog(int mode, const QString& title, const dac::Query* row) override;

 private:
  // Loads the template when it exists; false when it is there but broken (its message was shown).
  bool LoadTemplate();
};

extern TFInList* FInList;
