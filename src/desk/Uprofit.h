// Quantity, cost, sales amount and profit per goods item from the stock-out lines, for all time (刷新) or
// a date range (查询). The profit form and the vendor report are one report on one query.
#pragma once

#include "desk/DeskReports.h"

const DeskListSpec& ProfitReportSpec(const QString& windowTitle, const QString& title);

class TProfitReportForm : public TDeskReportForm {
  Q_OBJECT
 public:
  TProfitReportForm(const QString& windowTitle, const QString& title, QWidget* parent);

  // On the form's first showing only: Qt shows a tab's form again at every switch of tabs, which must
  // not reset the dates the operator chose.
  void FormShow();

 protected:
  void Search() override;
  void showEvent(QShowEvent* event) override;

 private:
  bool shown_ = false;
};

class TFprofit : public TProfitReportForm {
  Q_OBJECT
 public:
  explicit TFprofit(QWidget* parent = nullptr);
};
