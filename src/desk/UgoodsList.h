// The goods list over the shared query UniGoods (table Goods).
#pragma once

#include "desk/DeskList.h"
#include "report/QvReport.h"
#include "report/QvReportDataSet.h"

const DeskListSpec& GoodsListSpec();

class TFgoodsList : public TDeskListForm {
  Q_OBJECT
 public:
  explicit TFgoodsList(QWidget* parent = nullptr);

  QvReport* frxReport1;
  QvReportDataSet frxDBGoods;

  void dxBarLargeButton12Click();  // 报表设置: the label template Goods.fr3
  void dxBarLargeButton13Click();  // 导入数据: a workbook
  void dxBarLargeButton14Click();  // 数据库导入: the ERP import

  // The label template: Goods.fr3 in the program folder.
  static QString LabelTemplatePath();

 protected:
  bool DialogOpen() const override;
  void OpenDialog(int mode, const dac::Query* row) override;
};

extern TFgoodsList* FgoodsList;
