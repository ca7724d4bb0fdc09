/*
 * Defines the profit report: a cached spec over Uniprofit with eight goods columns and no id
 * field. The form shows the begin and end date pickers and sets both to today on its first showing
 * only. It then searches by date range and trimmed text through the data module.
 */
#include "desk/Uprofit.h"

#include <QDate>
#include <map>

#include "core/CommonRoutines.h"
#include "desk/HostableForms.h"
#include "shell/UdbLists.h"

QV_DEFINE_HOSTABLE_FORM(TFprofit)

const DeskListSpec& ProfitReportSpec(const QString& windowTitle, const QString& title) {
  // Specs are kept per window title, and a reference into the map is returned. std::map nodes do
  // not move on insert, so earlier references stay valid. A later call with a known window title
  // returns the first spec and ignores its title argument.
  static std::map<QString, DeskListSpec> specs;
  auto it = specs.find(windowTitle);
  if (it != specs.end()) return it->second;
  DeskListSpec s;
  s.windowTitle = windowTitle;
  s.title = title;
  s.query = &TDataMdl::Uniprofit;
  s.source = &TDataMdl::Dsprofit;
  s.columns = {{"BarCode", QStringLiteral("条码"), 140}, {"PluName", QStringLiteral("名称"), 200},
               {"Spec", QStringLiteral("规格"), 100},    {"Unit", QStringLiteral("单位"), 80},
               {"Counts", QStringLiteral("数量"), 100},  {"Amount", QStringLiteral("成本"), 100},
               {"Total", QStringLiteral("金额"), 100},   {"profit", QStringLiteral("利润"), 100}};
  // The rows have no id column, so no id field is named.
  s.idField.clear();
  s.refreshSql = ProfitRefreshSql();
  s.actions = kActRefresh | kActSearch;
  return specs.emplace(windowTitle, std::move(s)).first->second;
}

TProfitReportForm::TProfitReportForm(const QString& windowTitle, const QString& title, QWidget* parent)
    : TDeskReportForm(ProfitReportSpec(windowTitle, title), parent) {
  for (QWidget* w : {static_cast<QWidget*>(LabBegDate), static_cast<QWidget*>(begdate),
                     static_cast<QWidget*>(LabEndDate), static_cast<QWidget*>(enddate)})
    w->show();
}

void TProfitReportForm::showEvent(QShowEvent* event) {
  TDeskReportForm::showEvent(event);
  // Later show events, such as each switch back to the tab, stop here.
  if (shown_) return;
  shown_ = true;
  FormShow();
}

void TProfitReportForm::FormShow() {
  begdate->setDate(QDate::currentDate());
  enddate->setDate(QDate::currentDate());
}

void TProfitReportForm::Search() {
  const std::string text = TrimText(SearchEdt->text().toStdString());
  // Both dates go as yyyy-MM-dd text, so a range of a single day passes the same text twice.
  DataMdl->SearchProfit(begdate->date().toString("yyyy-MM-dd").toStdString(),
                        enddate->date().toString("yyyy-MM-dd").toStdString(), text);
}

TFprofit::TFprofit(QWidget* parent)
    : TProfitReportForm(QStringLiteral("利润报表"), QStringLiteral("利润报表"), parent) {
  setObjectName("Fprofit");
}
