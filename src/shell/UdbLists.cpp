/*
 * Holds the SQL for the list forms and reports. Each statement is built once in a function-local
 * static and returned by reference. Two searches build their statement from the text given and
 * reopen a list query. The stock report nets each item's InBill counts against its OutBill counts,
 * and the profit report sums OutBill lines per item.
 */
#include "shell/UdbLists.h"

#include "shell/Udb.h"

namespace {

// OutBill counts enter negated, so summing nets them. For example, 10 in and 3 out for one barcode
// gives rows of 10 and -3, and a Counts of 7. The trailing space after the alias lets WHERE or
// GROUP follow directly.
const char* const kStock =
    "select BarCode,PluName,spec,Unit,SUM(Counts) as Counts from ( select  BarCode,PluName,spec,Unit,Counts "
    "AS "
    "Counts from  InBill union ALL  select  BarCode,PluName,spec,Unit,(0-Counts) AS Counts from  OutBill) as "
    "b ";

// Profit per item is sum(Total-Amount). For example, lines whose Total is 120 and Amount is 100
// give a profit of 20.
const char* const kProfitSelect =
    "select BarCode,PluName,spec,unit,sum(Counts) as Counts ,sum(Amount) as Amount,sum(Total) as Total,"
    "sum(Total-Amount) as profit ";
const char* const kProfitGroup = " GROUP BY BarCode,PluName,spec,unit";

}  // namespace

const ListStatements& GoodsListSql() {
  static const ListStatements s{
      "select * from goods order by id", "select * from goods",
      "select * from goods where barcode like :Pattern or pluname like :Pattern or remark like :Pattern"};
  return s;
}

const ListStatements& VendorListSql() {
  static const ListStatements s{
      "select * from Vendor order by id", "select * from Vendor",
      "select * from Vendor where vendorcode like :Pattern or vendorname like :Pattern or tel like "
      ":Pattern or "
      "Address like :Pattern or remark like :Pattern"};
  return s;
}

const ListStatements& CustomerListSql() {
  static const ListStatements s{
      "select * from Customer order by id", "select * from Customer",
      "select * from Customer where custcode like :Pattern or custname like :Pattern or tel like :Pattern "
      "or "
      "Address like :Pattern or remark like :Pattern"};
  return s;
}

const ListStatements& StoreListSql() {
  static const ListStatements s{"select * from store order by id", "select * from store",
                                "select * from store where storeid like :Pattern or storename like :Pattern"};
  return s;
}

const ListStatements& StockReportSql() {
  static const ListStatements s{
      std::string(kStock) + "GROUP by BarCode,PluName,spec,Unit",
      std::string(kStock) + "GROUP by BarCode,PluName,spec,Unit",
      std::string(kStock) + "WHERE BARCODE like :Pattern GROUP by BarCode,PluName,spec,Unit"};
  return s;
}

const std::string& ProfitRefreshSql() {
  static const std::string s = std::string(kProfitSelect) + "from  OutBill" + kProfitGroup;
  return s;
}

const std::string& InBillRefreshSql() {
  static const std::string s = "select * from InBill order by id";
  return s;
}

const std::string& OutBillRefreshSql() {
  static const std::string s = "select * from outbill order by id";
  return s;
}

void TDataMdl::SearchProfit(const std::string& begDate, const std::string& endDate, const std::string& text) {
  // Both date bounds are inclusive. The text filter is added only when there is text, because
  // :Pattern is bound only in that case.
  std::string sql = std::string(kProfitSelect) + "from  OutBill where LrDate>=:BegDate and LrDate<=:EndDate";
  if (!text.empty()) sql += " and (BarCode like :Pattern or PluName like :Pattern)";
  sql += kProfitGroup;
  dac::Query& q = Uniprofit;
  // Closed before new SQL is set, because its model may hold it open.
  q.Close();
  q.SetSQL(sql);
  q.SetParam("BegDate", begDate);
  q.SetParam("EndDate", endDate);
  // For example, the text "tea" binds "%tea%", which matches "tea" anywhere in BarCode or PluName.
  if (!text.empty()) q.SetParam("Pattern", "%" + text + "%");
  q.Open();
}

void TDataMdl::SearchBills(dac::Query& list, const std::string& table, const std::string& party,
                           const std::string& text, bool withDates, const std::string& begDate,
                           const std::string& endDate) {
  const std::string range = "Lrdate >= :b and lrdate <= :e";
  const std::string match =
      "(billno like :p or barcode like :p or pluname like :p or remark like :p or " + party + " like :p)";
  std::string sql = std::string("select * from ") + table + " where ";
  // There are three cases. Empty text gives the date range only, whatever withDates says. Text
  // with withDates gives the match and the range. Text alone gives the match with no dates.
  if (text.empty())
    sql += range;
  else if (withDates)
    sql += match + " and " + range;
  else
    sql += match;
  dac::Query& q = list;
  q.Close();
  q.SetSQL(sql);
  if (!text.empty()) q.SetParam("p", "%" + text + "%");
  // Binds exactly the parameters that the chosen statement names. The dates are bound for empty
  // text or when withDates is set.
  if (text.empty() || withDates) {
    q.SetParam("b", begDate);
    q.SetParam("e", endDate);
  }
  q.Open();
}
