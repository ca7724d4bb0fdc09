// The list forms' statements on their shared list queries: the refresh, the search of a blank text, and the
// search that binds the trimmed text as "%" + text + "%" to :Pattern.
#pragma once

#include <string>

struct ListStatements {
  std::string refresh, searchAll, search;
};

const ListStatements& GoodsListSql();
const ListStatements& VendorListSql();
const ListStatements& CustomerListSql();
const ListStatements& StoreListSql();
const ListStatements& StockReportSql();
// The profit report's refresh; its search is TDataMdl::SearchProfit.
const std::string& ProfitRefreshSql();
// The bill lists' refresh, by table.
const std::string& InBillRefreshSql();
const std::string& OutBillRefreshSql();
