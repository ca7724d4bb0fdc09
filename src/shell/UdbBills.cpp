/*
 * Writes bill lines to the table that a BillTableNames names, always through the scratch query
 * UQyVx, so each call replaces whatever statement that query held. Only the insert takes a
 * transaction and a picked number. Update and delete run as single statements.
 */
#include "dac/Transaction.h"
#include "shell/Udb.h"

void TDataMdl::InsertBillLine(const BillTableNames& t, const NewBillLine& line, const BillNoPicker& pick) {
  dac::Query& q = UQyVx;
  const std::string& table = t.table;
  // The number test and the insert are one transaction, so no other writer takes the number between
  // them; it ends before any box opens, since the main thread's queued work runs in a box's loop.
  dac::Transaction transaction(*q.GetConnection());
  // pick calls this test for each candidate it tries. A number that already has a row in the table
  // returns true, which lets pick move on to another. The query is closed after each test so that
  // the insert below can reuse it.
  const std::string billNo = pick([&](const std::string& number) {
    q.SetSQL("select id from " + table + " where BillNo=:BillNo limit 1");
    q.SetParam("BillNo", number);
    q.Open();
    const bool taken = q.RecordCount() > 0;
    q.Close();
    return taken;
  });
  // The party columns come from t, so one statement serves both bill tables. The bill number,
  // date, time and type are written with every line.
  q.SetSQL("insert into " + table + "(BillNo,BillType,LrDate,LrTime," + t.partyCode + "," + t.partyName +
           ",BarCode,PluName,Spec,Unit,Remark,Counts,JPrice,Price,Amount,Total) values(:BillNo,:BillType,"
           ":LrDate,:LrTime,:PartyCode,:PartyName,:BarCode,:PluName,:Spec,:Unit,:Remark,:Counts,:JPrice,"
           ":Price,:Amount,:Total)");
  q.SetParam("BillNo", billNo);
  q.SetParam("BillType", line.billType);
  q.SetParam("LrDate", line.lrDate);
  q.SetParam("LrTime", line.lrTime);
  // A desk line names its party only by name.
  q.SetParam("PartyCode", std::string());
  q.SetParam("PartyName", line.partyName);
  q.SetParam("BarCode", line.barCode);
  q.SetParam("PluName", line.pluName);
  q.SetParam("Spec", line.spec);
  q.SetParam("Unit", line.unit);
  q.SetParam("Remark", line.remark);
  q.SetParam("Counts", line.counts);
  q.SetParam("JPrice", line.jPrice);
  q.SetParam("Price", line.price);
  q.SetParam("Amount", line.amount);
  q.SetParam("Total", line.total);
  q.ExecSQL();
  transaction.Commit();
}

void TDataMdl::UpdateBillLine(const BillTableNames& t, const std::string& id, const BillLineChange& line) {
  dac::Query& q = UQyVx;
  // The party-name column is taken from t, and the party code is left unchanged. An edit never
  // moves a line to another bill, because BillNo is not in the set list.
  q.SetSQL(std::string("update ") + t.table +
           " set BarCode=:BarCode, PluName=:PluName, Spec=:Spec, Unit=:Unit, Remark=:Remark, " + t.partyName +
           "=:PartyName, JPrice=:JPrice, Price=:Price, Counts=:Counts, Amount=:Amount, Total=:Total "
           "where id=:id");
  q.SetParam("BarCode", line.barCode);
  q.SetParam("PluName", line.pluName);
  q.SetParam("Spec", line.spec);
  q.SetParam("Unit", line.unit);
  q.SetParam("Remark", line.remark);
  q.SetParam("PartyName", line.partyName);
  q.SetParam("JPrice", dac::Value::Float(line.jPrice));
  q.SetParam("Price", dac::Value::Float(line.price));
  q.SetParam("Counts", dac::Value::Float(line.counts));
  q.SetParam("Amount", line.amount);
  q.SetParam("Total", line.total);
  q.SetParam("id", id);
  q.ExecSQL();
}

void TDataMdl::DeleteBillLine(const std::string& table, const std::string& billNo, const std::string& id) {
  dac::Query& q = UQyVx;
  // Both billno and id must match. An id that belongs to another bill deletes nothing.
  q.SetSQL(std::string("delete from ") + table + " where billno=:billno and id=:id");
  q.SetParam("billno", billNo);
  q.SetParam("id", id);
  q.ExecSQL();
}

void TDataMdl::DeleteBill(const std::string& table, const std::string& billNo) {
  dac::Query& q = UQyVx;
  // Removes every line carrying this number, because a bill is the set of lines that share its
  // BillNo.
  q.SetSQL(std::string("delete from ") + table + " where billno=:billno");
  q.SetParam("billno", billNo);
  q.ExecSQL();
}
