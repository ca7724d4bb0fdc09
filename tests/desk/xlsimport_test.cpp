// 导入数据 of the goods and stock-in lists on a real database file: the fixtures of both writers, the
// sheet rules, the refused extension, exact amounts, one bill per import, and a refused insert that leaves
// the table as it was.
#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "TestSupport.h"
#include "core/ProgramState.h"
#include "desk/XlsImport.h"
#include "shell/Dialogs.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

using qvtest::ExecSql;
using qvtest::QueryRows;

namespace {

// Fixtures are read from the source tree's tests/fixtures/xls folder, located through the
// QV_SOURCE_DIR macro.
std::string Fixture(const std::string& name) {
  return std::string(QV_SOURCE_DIR) + "/tests/fixtures/xls/" + name;
}

// Each dialog's kind, title and text are kept, because success, refusal and error use different
// kinds and titles.
struct Box {
  DialogKind kind;
  std::string title, text;
};

// Fixture over a schema database file. The global DataMdl is made over this connection and deleted
// in TearDown before the connection is reset.
class XlsImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::CreateSchemaDatabase(dir.file("QvInOut.db"));
    conn = dac::CreateConnection(TForm_main::LocalConnectionString(dir.file("QvInOut.db")));
    conn->Open();
    DataMdl = new TDataMdl(conn.get());
    SetDialogHandlerForTesting([this](const DialogRequest& r) {
      boxes.push_back({r.kind, r.title.toStdString(), r.text.toStdString()});
      return true;
    });
    // The fixed clock provides the stock-in bill number and the LrDate and LrTime values checked
    // below.
    SetLocalClockForTesting([] { return LocalDateTime{2026, 12, 16, 10, 20, 30, 0}; });
  }
  void TearDown() override {
    SetXlsOpenDialogForTesting({});
    SetLocalClockForTesting({});
    SetDialogHandlerForTesting({});
    delete DataMdl;
    DataMdl = nullptr;
    conn.reset();
  }
  // Runs a handler with the open dialog answering `path`.
  void Choose(const std::string& path, bool goods) {
    boxes.clear();
    // Whatever the open dialog returns is the chosen path; an empty one stands for a cancel.
    SetXlsOpenDialogForTesting([path](QWidget*) { return QString::fromStdString(path); });
    if (goods)
      RunGoodsXlsImport(nullptr);
    else
      RunInBillXlsImport(nullptr);
  }
  // ifnull turns a NULL lrtime into the text NULL, so the joined row shows whether the column was
  // left unset.
  std::vector<std::string> Goods() {
    return QueryRows(
        conn.get(),
        "select PluCode,BarCode,PluName,Spec,Unit,Vendorcode,VendorName,JPrice,Price,GCount,Remark,"
        "ifnull(lrtime,'NULL') from Goods order by id");
  }
  std::vector<std::string> InBill() {
    return QueryRows(
        conn.get(),
        "select BillNo,BillType,LrDate,LrTime,BarCode,PluName,JPrice,Price,Counts,Amount,Total,Remark,"
        "ifnull(Linenumber,'NULL') from InBill order by id");
  }
  void ExpectOneBox(DialogKind kind, const std::string& title, const std::string& text) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, kind);
    EXPECT_EQ(boxes[0].title, title);
    EXPECT_EQ(boxes[0].text, text);
  }

  qvtest::TempDir dir;
  std::unique_ptr<dac::Connection> conn;
  std::vector<Box> boxes;
};

}  // namespace

TEST(XlsImportCells, TextsAndProducts) {
  XlsSheet s;
  XlsCell t, e;
  t.kind = XlsCell::Kind::Boolean;
  t.boolean = true;
  e.kind = XlsCell::Kind::Error;
  e.error = 0x07;
  // The cells are put in out of order, so lookup does not depend on insertion order.
  s.Put(0, 4, e);  // out of order on purpose
  s.Put(0, 0, XlsCell::Number(6901234567892));
  s.Put(0, 1, XlsCell::Number(1.2));
  s.Put(0, 2, XlsCell::Text("  a b \t"));
  s.Put(0, 3, t);
  // A number is printed without an exponent or trailing zeros, so a 13-digit barcode stays whole.
  EXPECT_EQ(CellText(s, 0, 0), "6901234567892");
  EXPECT_EQ(CellText(s, 0, 1), "1.2");
  // A text cell is trimmed of blanks and tabs at both ends, and the inner blank is kept.
  EXPECT_EQ(CellText(s, 0, 2), "a b");
  EXPECT_EQ(CellText(s, 0, 3), "TRUE");
  EXPECT_EQ(CellText(s, 0, 4), "#DIV/0!");
  // A missing cell in a row, or a missing row, reads as empty.
  EXPECT_EQ(CellText(s, 0, 5), "");
  EXPECT_EQ(CellText(s, 9, 0), "");

  // DecimalProductText multiplies as decimals: 5.8 x 3 gives exactly 17.4. An operand that is not
  // a number, is empty, or reads like "1.2.3" gives "0". Blanks are trimmed and an exponent is
  // accepted, so " 2 " x "1e2" gives 200.
  const char* cases[][3] = {{"1.2", "24", "28.8"}, {"abc", "3", "0"},     {"2.5", "2.5", "6.25"},
                            {"", "3", "0"},        {" 2 ", "1e2", "200"}, {"1.2.3", "2", "0"},
                            {"-0.1", "3", "-0.3"}, {"5.8", "3", "17.4"}};
  for (const auto& c : cases) EXPECT_EQ(DecimalProductText(c[0], c[1]), c[2]) << c[0] << " x " << c[1];
}

TEST_F(XlsImportTest, GoodsOfEveryLayoutUpToTheEmptyBarcode) {
  const std::vector<std::string> expected = {
      "P001|6901234567892|矿泉水|550ml|瓶|V01|华润怡宝|1.2|2|24|整箱|NULL",
      "P002|6920202888883|面包 全麦|100g|个|V02|桃李|3.5|5.8|10||NULL",
      "P003|6954767412345|可乐,罐装|330ml|罐|V01|华润怡宝|2.25|3|48.5|含'引号|NULL",
      "P004|6911111111116|带空格|||||abc||0|前后空白|NULL",
  };
  // Workbooks saved by the two writers give the same rows.
  for (const char* name : {"goods.xls", "goods-libreoffice.xls", "goods-empty-string-cell.xls"}) {
    SCOPED_TRACE(name);
    ExecSql(conn.get(), "delete from Goods");
    Choose(Fixture(name), true);
    ExpectOneBox(DialogKind::Information, "系统提示", "数据导入成功！");
    std::vector<std::string> want = expected;
    // In this fixture the first row's remark cell holds an empty string, and it is imported as
    // empty.
    if (std::string(name) == "goods-empty-string-cell.xls")
      want[0] = "P001|6901234567892|矿泉水|550ml|瓶|V01|华润怡宝|1.2|2|24||NULL";
    EXPECT_EQ(Goods(), want);
  }
}

TEST_F(XlsImportTest, SheetRulesAndRefusedFiles) {
  // The values come from the first sheet, the end test from "Sheet1".
  Choose(Fixture("two-sheets.xls"), true);
  ExpectOneBox(DialogKind::Information, "系统提示", "数据导入成功！");
  EXPECT_EQ(QueryRows(conn.get(), "select PluCode,BarCode,PluName from Goods order by id"),
            (std::vector<std::string>{"P101|6900000000011|第一页一", "P102|6900000000028|第一页二"}));
  ExecSql(conn.get(), "delete from Goods");

  // Both handlers refuse a workbook without Sheet1 with the same box.
  for (const char* name : {"goods-wrong-sheet.xls", "goods-wrong-sheet-libreoffice.xls"}) {
    Choose(Fixture(name), true);
    ExpectOneBox(DialogKind::Information, "系统提示", "数据导入失败！请把xls的工作表名改成sheet1");
    Choose(Fixture(name), false);
    ExpectOneBox(DialogKind::Information, "系统提示", "数据导入失败！请把xls的工作表名改成sheet1");
  }
  // Extension exactly ".xls".
  for (const char* path : {"/x/goods.XLS", "/x/goods.xlsx"}) {
    Choose(path, true);
    ExpectOneBox(DialogKind::Warning, "提示", "请选择正确的excel文件");
  }
  // Cancelled: nothing at all.
  Choose("", true);
  EXPECT_TRUE(boxes.empty());
  // Not a workbook.
  qvtest::WriteFile(dir.file("fake.xls"), "PK\x03\x04 not ole");
  Choose(dir.file("fake.xls"), true);
  ExpectOneBox(DialogKind::Information, "系统提示", "数据导入失败！\n不是 Excel 97-2003 工作簿");
  EXPECT_TRUE(Goods().empty());
  EXPECT_TRUE(InBill().empty());
}

TEST_F(XlsImportTest, StockInLinesFormOneBillPerImport) {
  Choose(Fixture("stockin.xls"), false);
  ExpectOneBox(DialogKind::Information, "系统提示", "数据导入成功！");
  // Amount is JPrice times Counts and Total is Price times Counts: 1.2 x 24 = 28.8 and 2 x 24 =
  // 48. A non-numeric JPrice such as abc gives an Amount of 0.
  EXPECT_EQ(InBill(),
            (std::vector<std::string>{
                "20261216102030|入库|2026-12-16|10:20:30|6901234567892|矿泉水|1.2|2|24|28.8|48||NULL",
                "20261216102030|入库|2026-12-16|10:20:30|6920202888883|面包|abc|5.8|3|0|17.4|进价非数字|NULL",
                "20261216102030|入库|2026-12-16|10:20:30|6954767412345|可乐|2.5|4|2.5|6.25|10||NULL",
            }));
  // The same second again: a bill number of its own, the moment kept.
  Choose(Fixture("stockin-libreoffice.xls"), false);
  ExpectOneBox(DialogKind::Information, "系统提示", "数据导入成功！");
  // A second import in the same second gets the next bill number, while LrTime keeps the clock's
  // moment.
  EXPECT_EQ(
      QueryRows(conn.get(), "select BillNo,LrTime,count(*) from InBill group by BillNo order by BillNo"),
      (std::vector<std::string>{"20261216102030|10:20:30|3", "20261216102031|10:20:30|3"}));
}

TEST_F(XlsImportTest, RefusedInsertLeavesTheTableAsItWas) {
  ExecSql(conn.get(), "insert into Goods (PluCode) values ('before')");
  // The trigger aborts on the third goods row, and the rows already inserted by the same import
  // are undone, leaving only 'before'.
  ExecSql(conn.get(),
          "create trigger refuse before insert on Goods when new.PluCode = 'P003' "
          "begin select raise(abort, 'refused P003'); end");
  Choose(Fixture("goods.xls"), true);
  ExpectOneBox(DialogKind::Error, "错误", "数据库执行错误: refused P003");
  EXPECT_EQ(QueryRows(conn.get(), "select PluCode from Goods"), std::vector<std::string>{"before"});

  ExecSql(conn.get(),
          "create trigger refuseIn before insert on InBill when new.PluName = '可乐' "
          "begin select raise(abort, 'refused line'); end");
  Choose(Fixture("stockin.xls"), false);
  // The stock-in import reports the refusal under a different title and without the prefix that
  // the goods import adds.
  ExpectOneBox(DialogKind::Error, "error", "refused line");
  EXPECT_TRUE(InBill().empty());
  // No transaction is left open after the failed import.
  EXPECT_FALSE(conn->InTransaction());
}
