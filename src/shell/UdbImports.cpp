/*
 * Writes imported rows in bulk. Each function sets its insert statement once and rebinds the
 * parameters for each row, all inside one transaction that commits after the last row. The
 * workbook imports use the scratch query UQyVx under a QueryScope. The ERP replace builds its own
 * query on the connection it is given, so it is static and needs no module instance.
 */
#include "dac/Transaction.h"
#include "shell/Udb.h"

void TDataMdl::InsertImportedGoods(const std::vector<ImportedGoods>& rows) {
  dac::Query& scratch = UQyVx;
  dac::QueryScope scope(scratch);
  dac::Transaction transaction(*scratch.GetConnection());
  // The statement is set once, before the loop; only the parameters change from row to row. With
  // an empty rows vector the transaction commits without inserting anything.
  scratch.SetSQL(
      "insert into Goods "
      "(PluCode,BarCode,PluName,Spec,Unit,Vendorcode,VendorName,JPrice,Price,GCount,Remark) "
      "values "
      "(:PluCode,:BarCode,:PluName,:Spec,:Unit,:Vendorcode,:VendorName,:JPrice,:Price,:GCount,:Remark)");
  for (const ImportedGoods& g : rows) {
    scratch.SetParam("PluCode", g.pluCode);
    scratch.SetParam("BarCode", g.barCode);
    scratch.SetParam("PluName", g.pluName);
    scratch.SetParam("Spec", g.spec);
    scratch.SetParam("Unit", g.unit);
    scratch.SetParam("Vendorcode", g.vendorCode);
    scratch.SetParam("VendorName", g.vendorName);
    scratch.SetParam("JPrice", g.jPrice);
    scratch.SetParam("Price", g.price);
    scratch.SetParam("GCount", g.gCount);
    scratch.SetParam("Remark", g.remark);
    scratch.ExecSQL();
  }
  transaction.Commit();
}

std::string TDataMdl::InsertImportedInBill(const std::vector<ImportedInLine>& lines,
                                           const std::string& billType, const std::string& lrDate,
                                           const std::string& lrTime, const BillNoPicker& pick) {
  dac::Query& scratch = UQyVx;
  dac::QueryScope scope(scratch);
  dac::Transaction transaction(*scratch.GetConnection());
  // The number test runs inside the transaction, as it does for a desk line, so the number stays
  // free until the lines are in.
  const std::string billNo = pick([&](const std::string& number) {
    scratch.SetSQL("select BillNo from InBill where BillNo = :BillNo limit 1");
    scratch.SetParam("BillNo", number);
    scratch.Open();
    return scratch.RecordCount() != 0;
  });
  scratch.SetSQL(
      "insert into InBill (BillNo,BillType,LrDate,LrTime,BarCode,PluName,Spec,Unit,VendorCode,VendorName,"
      "JPrice,Price,Counts,Remark,Amount,Total) values "
      "(:BillNo,:BillType,:LrDate,:LrTime,:BarCode,:PluName,"
      ":Spec,:Unit,:VendorCode,:VendorName,:JPrice,:Price,:Counts,:Remark,:Amount,:Total)");
  // Every line gets the same billNo, type, date and time, so the whole workbook becomes one bill.
  // The vendor code and name come from each line.
  for (const ImportedInLine& v : lines) {
    scratch.SetParam("BillNo", billNo);
    scratch.SetParam("BillType", billType);
    scratch.SetParam("LrDate", lrDate);
    scratch.SetParam("LrTime", lrTime);
    scratch.SetParam("BarCode", v.barCode);
    scratch.SetParam("PluName", v.pluName);
    scratch.SetParam("Spec", v.spec);
    scratch.SetParam("Unit", v.unit);
    scratch.SetParam("VendorCode", v.vendorCode);
    scratch.SetParam("VendorName", v.vendorName);
    scratch.SetParam("JPrice", v.jPrice);
    scratch.SetParam("Price", v.price);
    scratch.SetParam("Counts", v.counts);
    scratch.SetParam("Remark", v.remark);
    scratch.SetParam("Amount", v.amount);
    scratch.SetParam("Total", v.total);
    scratch.ExecSQL();
  }
  transaction.Commit();
  return billNo;
}

void TDataMdl::ReplaceGoods(dac::Connection& local, size_t count, const std::function<ErpGoods(size_t)>& row,
                            const std::function<void()>& stored) {
  dac::Query insert(&local);
  dac::QueryScope scope(insert);
  dac::Transaction transaction(local);
  // The delete and the inserts share one transaction, which commits once after the last row.
  insert.SetSQL("delete from goods");
  insert.ExecSQL();
  insert.SetSQL(
      "INSERT INTO goods(plucode,BarCode,PluName,spec,unit,jprice,price,GCount) "
      "VALUES(:plucode,:BarCode,:PluName,:spec,:unit,:jprice,:price,:GCount)");
  for (size_t at = 0; at < count; ++at) {
    // row is called once for each index, from 0 to count-1 in order. A count of 0 commits an empty
    // goods table.
    const ErpGoods g = row(at);
    insert.SetParam("plucode", g.pluCode);
    insert.SetParam("BarCode", g.barCode);
    insert.SetParam("PluName", g.pluName);
    insert.SetParam("spec", g.spec);
    insert.SetParam("unit", g.unit);
    insert.SetParam("price", g.price);
    insert.SetParam("GCount", g.gCount);
    // ErpGoods carries no purchase price, so jprice is stored as NULL.
    insert.SetParam("jprice", dac::Value::Null());
    insert.ExecSQL();
    // Runs after each insert has executed. For example, a count of 3 calls it three times, which
    // lets the caller track progress.
    stored();
  }
  transaction.Commit();
}
