// The data module's table operations on a real database file: key tests that skip the edited row,
// inserts and updates of the masters, the delete that renumbers, and the bill-line operations.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "TestSupport.h"
#include "shell/Udb.h"

namespace {

using Rows = std::vector<std::string>;

// Builds a schema database in a temporary directory and wraps an open connection in a TDataMdl.
// The members are destroyed in reverse order, so the data module goes before the connection it
// uses and the connection before the directory.
class DataModule : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::CreateSchemaDatabase(dir.file("QvInOut.db"));
    conn = dac::CreateConnection("Provider Name=SQLite;Database=" + dir.file("QvInOut.db"));
    conn->Open();
    data = std::make_unique<TDataMdl>(conn.get());
  }
  void Exec(const std::string& sql) { qvtest::ExecSql(conn.get(), sql); }
  Rows Select(const std::string& sql) { return qvtest::QueryRows(conn.get(), sql); }

  qvtest::TempDir dir;
  std::unique_ptr<dac::Connection> conn;
  std::unique_ptr<TDataMdl> data;
};

TEST_F(DataModule, MasterKeysAreTakenOnlyByAnotherRowAndUpdatesFollowTheOldKey) {
  // The values are, in order: barcode, name, spec, unit, JPrice, Price, Remark, lrtime.
  data->InsertGoods({"690", "Tea", "500g", "box", "1.5", "2", "r", "m1"});
  data->InsertGoods({"700", "Rice", "", "", "3", "4", "", "m1"});
  EXPECT_TRUE(data->GoodsBarCodeTaken("690", std::nullopt));
  // The second argument is the id of the row being edited. A match on that row does not count as
  // taken, but a match on any other row does.
  EXPECT_FALSE(data->GoodsBarCodeTaken("690", "1"));  // its own row
  EXPECT_TRUE(data->GoodsBarCodeTaken("700", "1"));
  EXPECT_FALSE(data->GoodsBarCodeTaken("691", std::nullopt));
  // The row is found by its old barcode, 690, and every field, the barcode included, is replaced.
  data->UpdateGoods("690", {"691", "Green tea", "250g", "bag", "1.25", "2.5", "", "m2"});
  EXPECT_EQ(Select("select id,BarCode,PluName,Spec,Unit,JPrice,Price,Remark,lrtime from goods order by id"),
            (Rows{"1|691|Green tea|250g|bag|1.25|2.5||m2", "2|700|Rice|||3|4||m1"}));

  // Vendors and customers skip the edited row by its code, stores by their id.
  data->InsertVendor({"V1", "North", "123", "Street 1", "x", "m1"});
  EXPECT_TRUE(data->VendorCodeTaken("V1", std::nullopt));
  EXPECT_FALSE(data->VendorCodeTaken("V1", "V1"));
  data->UpdateVendor("V1", {"V2", "South", "456", "Street 2", "y", "m2"});
  EXPECT_EQ(Select("select VendorCode,VendorName,Tel,Address,Remark,lrtime from vendor"),
            (Rows{"V2|South|456|Street 2|y|m2"}));

  data->InsertCustomer({"C1", "Ann", "1", "A", "", "m1"});
  EXPECT_TRUE(data->CustomerCodeTaken("C1", std::nullopt));
  EXPECT_FALSE(data->CustomerCodeTaken("C1", "C1"));
  EXPECT_FALSE(data->CustomerCodeTaken("C2", std::nullopt));
  data->UpdateCustomer("C1", {"C2", "Bob", "2", "B", "z", "m2"});
  EXPECT_EQ(Select("select CustCode,CustName,Tel,Address,Remark,lrtime from Customer"),
            (Rows{"C2|Bob|2|B|z|m2"}));

  // Stores are told apart by the row id, while vendors and customers are told apart by their old
  // code.
  data->InsertStore({"S1", "Main"});
  data->InsertStore({"S2", "Side"});
  EXPECT_FALSE(data->StoreIdTaken("S1", "1"));
  EXPECT_TRUE(data->StoreIdTaken("S1", "2"));
  // The store row is found by its old storeid, S2.
  data->UpdateStore("S2", {"S3", "Back"});
  EXPECT_EQ(Select("select id,storeid,storename from Store order by id"), (Rows{"1|S1|Main", "2|S3|Back"}));
}

TEST_F(DataModule, DeleteRenumbersOnlyWhenARowWentAndRowByIdFindsTheRow) {
  for (const char* name : {"a", "b", "c", "d"})
    Exec(std::string("insert into Store(storeid,storename) values('") + name + "','" + name + "')");
  // The result is a pointer to a query that sits on the row, or nullptr when no row has that id.
  const dac::Query* row = data->RowById("Store", "3");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->FieldByName("storename").AsString(), "c");
  EXPECT_EQ(data->RowById("Store", "9"), nullptr);

  // Deleting id 2 closes the gap: c and d move down to ids 2 and 3.
  data->DeleteRenumbered("Store", "2");
  EXPECT_EQ(Select("select id,storeid from Store order by id"), (Rows{"1|a", "2|c", "3|d"}));
  data->DeleteRenumbered("Store", "9");  // no such row: the others keep their ids
  EXPECT_EQ(Select("select id,storeid from Store order by id"), (Rows{"1|a", "2|c", "3|d"}));
  data->DeleteRenumbered("Store", "3");
  EXPECT_EQ(Select("select id,storeid from Store order by id"), (Rows{"1|a", "2|c"}));
  data->DeleteAll("Store");
  EXPECT_EQ(Select("select count(*) from Store"), (Rows{"0"}));
}

// BillTableNames names the table and its party code and party name columns. The picker gets a
// taken predicate and returns the first free bill number: N1 is held by the existing row, so N2 is
// returned.
TEST_F(DataModule, BillLinesTakeAFreeNumberInOneTransactionAndDeleteByBillOrLine) {
  const BillTableNames in{"InBill", "VendorCode", "VendorName"};
  Exec("insert into InBill(BillNo,BarCode) values('N1','old')");
  NewBillLine line;
  line.partyName = "North";
  line.barCode = "690";
  line.pluName = "Tea";
  line.spec = "500g";
  line.unit = "box";
  line.remark = "r";
  line.amount = "3";
  line.total = "4";
  // The party name goes into VendorName, and VendorCode stays empty.
  line.billType = "入库";
  line.lrDate = "2026-12-17";
  line.lrTime = "04:05:06";
  line.counts = "2";
  line.jPrice = "1.5";
  line.price = "2";
  std::vector<std::string> asked;
  data->InsertBillLine(in, line, [&](const BillNoTaken& taken) {
    for (std::string n : {"N1", "N2"}) {
      asked.push_back(n);
      if (!taken(n)) return n;
    }
    return std::string("none");
  });
  EXPECT_EQ(asked, (Rows{"N1", "N2"}));
  // The line is written in a transaction that is closed again once the insert is done.
  EXPECT_FALSE(conn->InTransaction());
  EXPECT_EQ(Select("select id,BillNo,BillType,LrDate,LrTime,VendorCode,VendorName,BarCode,PluName,Spec,Unit,"
                   "Remark,Counts,JPrice,Price,Amount,Total from InBill where id=2"),
            (Rows{"2|N2|入库|2026-12-17|04:05:06||North|690|Tea|500g|box|r|2|1.5|2|3|4"}));

  // A failing pick stores nothing and leaves no transaction open.
  EXPECT_THROW(data->InsertBillLine(in, line,
                                    [](const BillNoTaken&) -> std::string { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_FALSE(conn->InTransaction());
  EXPECT_EQ(Select("select count(*) from InBill"), (Rows{"2"}));

  BillLineChange change;
  change.partyName = "South";
  change.barCode = "691";
  change.pluName = "Green tea";
  change.amount = "7.5";
  change.total = "10";
  change.jPrice = 2.5;
  change.price = 3.25;
  change.counts = 3;
  // The line is found by id "2". Spec, which the change does not carry, keeps its empty value, and
  // the numeric fields come out as 2.5, 3.25 and 3.
  data->UpdateBillLine(in, "2", change);
  EXPECT_EQ(
      Select("select BillNo,VendorName,BarCode,PluName,Spec,Counts,JPrice,Price,Amount,Total from InBill "
             "where id=2"),
      (Rows{"N2|South|691|Green tea||3|2.5|3.25|7.5|10"}));

  Exec("insert into InBill(BillNo,BarCode) values('N2','second')");
  // A line is deleted only when both its bill and its id match.
  data->DeleteBillLine("InBill", "N1", "2");  // the line is in another bill: nothing goes
  EXPECT_EQ(Select("select count(*) from InBill"), (Rows{"3"}));
  data->DeleteBillLine("InBill", "N1", "1");
  // Unlike DeleteRenumbered, deleting a bill line leaves the remaining ids as they were.
  EXPECT_EQ(Select("select id,BillNo from InBill order by id"), (Rows{"2|N2", "3|N2"}));
  data->DeleteBill("InBill", "N2");
  EXPECT_EQ(Select("select count(*) from InBill"), (Rows{"0"}));
}

}  // namespace
