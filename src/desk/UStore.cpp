/*
 * The stock report: a TDeskReportForm over UniStore with SQL from StockReportSql, offering only
 * refresh and search.
 */
#include "desk/UStore.h"

#include "desk/HostableForms.h"
#include "shell/UdbLists.h"

QV_DEFINE_HOSTABLE_FORM(TFStore)

TFStore* FStore = nullptr;

const DeskListSpec& StoreReportSpec() {
  static const DeskListSpec spec = [] {
    DeskListSpec s;
    s.windowTitle = QStringLiteral("商品库存");
    s.title = QStringLiteral("库存管理");
    s.query = &TDataMdl::UniStore;
    s.source = &TDataMdl::DsStore;
    s.columns = {{"BarCode", QStringLiteral("条码"), 140},
                 {"PluName", QStringLiteral("商品名称"), 200},
                 {"spec", QStringLiteral("规格"), 100},
                 {"Unit", QStringLiteral("单位"), 80},
                 {"Counts", QStringLiteral("数量"), 100}};
    // Each row is a total per goods item, not a table row, so there is no id field to edit by.
    s.idField.clear();
    s.refreshSql = StockReportSql().refresh;
    s.searchAllSql = StockReportSql().searchAll;
    s.searchSql = StockReportSql().search;
    s.enterSearches = true;
    s.actions = kActRefresh | kActSearch;
    return s;
  }();
  return spec;
}

TFStore::TFStore(QWidget* parent) : TDeskReportForm(StoreReportSpec(), parent) {
  setObjectName("FStore");
  // 删除本行 and 删除本单 only reload.
  for (QAction* a : {DeleteLine, DeleteBill})
    connect(a, &QAction::triggered, this, [this] { RunDeskAction([this] { dxBarLargeButton6Click(); }); });
}
