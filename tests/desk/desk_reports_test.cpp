// The stock and profit reports, the vendor report, the staff form and the exact sums under them.
#include <QDate>
#include <QTest>

#include "DeskTestFixture.h"
#include "desk/UStaffs.h"
#include "desk/UStore.h"
#include "desk/UVendorReport.h"
#include "desk/Uprofit.h"
#include "shell/ExactSum.h"

using qvtest::DeskFixture;

namespace {

// Each test starts from DeskFixture's state plus the exact SUM put on the fixture's connection, so
// every report query below sums with it; SumsAreExact shows that a second connection opened
// without it keeps the engine's floating-point sum.
class DeskReports : public DeskFixture {
 protected:
  void SetUp() override {
    DeskFixture::SetUp();
    // Runs after the base SetUp so that `connection` is already there to install on.
    InstallExactSum(*connection);
  }
  // The grid's rows as "cell|cell|...".
  static std::vector<std::string> Shown(TDeskListForm& form) {
    std::vector<std::string> out;
    const QAbstractItemModel* m = form.GridView->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      std::string line;
      for (int c = 0; c < m->columnCount(); ++c)
        line += (c ? "|" : "") + m->index(r, c).data().toString().toStdString();
      out.push_back(line);
    }
    // Sorting makes the expectations independent of the query's row order; "12345|…" sorts before
    // "555|…" character by character.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Gives "in/out" row counts as one text, e.g. "4/2" after the stock test's inserts, so a single
  // compare shows that no table lost a row.
  std::string TableCounts() {
    return Rows("select (select count(*) from InBill)||'/'||(select count(*) from OutBill)")[0];
  }
};

// Stock per row is InBill Counts minus OutBill Counts: 12345 gives 10 + 5 − 3 = 12, and 999, only
// sold, gives −4; barcode 555 stays two rows because X and Y differ in name, so the name is part
// of the grouping.
TEST_F(DeskReports, StockCountsInLinesPlusAndOutLinesMinus) {
  Exec(
      "insert into InBill(BarCode,PluName,Spec,Unit,Counts) values('12345','可乐','s','瓶',10),"
      "('12345','可乐','s','瓶',5),('555','X','','',1),('555','Y','','',2)");
  Exec(
      "insert into OutBill(BarCode,PluName,Spec,Unit,Counts) values('12345','可乐','s','瓶',3),"
      "('999','B','','',4)");
  TFStore store;
  // Clicking dxBarLargeButton6 fills the grid on each of these forms.
  store.dxBarLargeButton6->click();
  EXPECT_EQ(Shown(store),
            (std::vector<std::string>{"12345|可乐|s|瓶|12", "555|X|||1", "555|Y|||2", "999|B|||-4"}));
  EXPECT_TRUE(boxes.empty());

  // The blanks around "23" are dropped and the rest is matched anywhere in the barcode, so only
  // 12345 remains.
  store.SearchEdt->setText(" 23 ");
  QTest::keyClick(store.SearchEdt, Qt::Key_Return);  // Enter runs 查询 here
  EXPECT_EQ(Shown(store), std::vector<std::string>{"12345|可乐|s|瓶|12"});
  store.SearchEdt->setText("可乐");  // names are not searched
  store.SearchBtn->click();
  EXPECT_TRUE(Shown(store).empty());
  // The quoted text is taken as a literal search value and matches no barcode, rather than turning
  // the filter into one that is always true.
  store.SearchEdt->setText("' or '1'='1");
  store.SearchBtn->click();
  EXPECT_TRUE(Shown(store).empty());

  // 删除本行 and 删除本单 reload and delete nothing; the text items do nothing.
  const std::string before = TableCounts();
  // The grid was empty from the last search, so four rows afterwards shows the action reloaded
  // without the filter; the search is run again so DeleteBill also starts from an empty grid.
  store.DeleteLine->trigger();
  EXPECT_EQ(Shown(store).size(), 4u);
  store.SearchBtn->click();
  store.DeleteBill->trigger();
  EXPECT_EQ(Shown(store).size(), 4u);
  store.ExportTextAll->trigger();
  store.ExportTextFormat->trigger();
  // Equal counts prove that neither delete action nor either text export removed or added a row.
  EXPECT_EQ(TableCounts(), before);
  EXPECT_TRUE(boxes.empty());
  // On the stock form dxBarLargeButton2 stays hidden while dxBarLargeButton6 is shown.
  EXPECT_TRUE(store.dxBarLargeButton2->isHidden());
  EXPECT_FALSE(store.dxBarLargeButton6->isHidden());
}

// Profit groups per item: P1 over three days has Counts 1+2+4 = 7, cost 1+2+4 = 7, amount 2+5+8 =
// 15 and profit 15 − 7 = 8; S9 has NULL Amount and Total, so its cost, amount and profit cells are
// empty.
TEST_F(DeskReports, ProfitByDayRangeAndSearchSharedWithTheVendorReport) {
  Exec(
      "insert into OutBill(LrDate,BarCode,PluName,Spec,Unit,Counts,Amount,Total) values"
      "('2026-01-01','P1','甲','','',1,1,2),('2026-01-02','P1','甲','','',2,2,5),"
      "('2026-01-02','P2','乙','','',3,3,4),('2026-01-03','P1','甲','','',4,4,8),"
      "('2026-01-02','S9','扫码','','',5,NULL,NULL)");
  TFprofit profit;
  TFVendorReport vendor;
  profit.dxBarLargeButton6->click();
  EXPECT_EQ(Shown(profit),
            (std::vector<std::string>{"P1|甲|||7|7|15|8", "P2|乙|||3|3|4|1", "S9|扫码|||5|||"}));
  // The vendor form was never clicked, yet it shows the same rows, so the two grids show one
  // shared result.
  EXPECT_EQ(Shown(vendor), Shown(profit));

  // Both ends are inclusive: a range of only 2026-01-02 keeps P1's 2|2|5|3 row from that day and
  // drops the other two days.
  profit.begdate->setDate(QDate(2026, 1, 2));
  profit.enddate->setDate(QDate(2026, 1, 2));
  profit.SearchBtn->click();
  EXPECT_EQ(Shown(profit),
            (std::vector<std::string>{"P1|甲|||2|2|5|3", "P2|乙|||3|3|4|1", "S9|扫码|||5|||"}));
  // Unlike the stock form, the profit search matches names: "甲" keeps only P1.
  profit.SearchEdt->setText("甲");
  profit.SearchBtn->click();
  EXPECT_EQ(Shown(profit), std::vector<std::string>{"P1|甲|||2|2|5|3"});
  profit.begdate->setDate(QDate(2026, 1, 1));
  profit.enddate->setDate(QDate(2026, 1, 3));
  profit.SearchBtn->click();
  EXPECT_EQ(Shown(profit), std::vector<std::string>{"P1|甲|||7|7|15|8"});  // one row per item
  EXPECT_EQ(Shown(vendor), Shown(profit));
  profit.SearchEdt->setText("' or '1'='1");
  profit.SearchBtn->click();
  EXPECT_TRUE(Shown(profit).empty());

  // Start after end: empty. Enter does nothing on the profit forms.
  profit.SearchEdt->clear();
  // With the start after the end, no day is in range and the grid is empty.
  profit.begdate->setDate(QDate(2026, 1, 3));
  profit.enddate->setDate(QDate(2026, 1, 1));
  profit.SearchBtn->click();
  EXPECT_TRUE(Shown(profit).empty());
  profit.dxBarLargeButton6->click();
  // Enter after a full reload leaves 3 rows; had it run the search, the reversed dates would have
  // emptied the grid.
  QTest::keyClick(profit.SearchEdt, Qt::Key_Return);
  EXPECT_EQ(Shown(profit).size(), 3u);
  EXPECT_TRUE(boxes.empty());
}

// The first show sets both dates to today, overwriting a date set before showing; later shows keep
// whatever the user chose.
TEST_F(DeskReports, DatesAreTodayOnTheFirstShowingAndKeptAcrossTabSwitches) {
  TFprofit profit;
  profit.begdate->setDate(QDate(2000, 1, 1));
  profit.show();
  EXPECT_EQ(profit.begdate->date(), QDate::currentDate());
  EXPECT_EQ(profit.enddate->date(), QDate::currentDate());
  EXPECT_EQ(profit.begdate->displayFormat(), "yyyy-MM-dd");
  profit.begdate->setDate(QDate(2026, 2, 1));
  profit.hide();  // another tab in front
  profit.show();
  EXPECT_EQ(profit.begdate->date(), QDate(2026, 2, 1));
}

// With the exact SUM, 0.1 + 0.2 gives 0.3, an empty input gives NULL, integer inputs stay integer,
// and the text '1.5' is added as a number.
TEST_F(DeskReports, SumsAreExact) {
  Exec("create table n(v)");
  Exec("insert into n values(0.1),(0.2)");
  const struct {
    const char* sql;
    const char* want;
  } cases[] = {
      {"select sum(v) from n", "0.3"},
      {"select sum(v) from n where v>1", ""},  // NULL when there is no value
      {"select typeof(sum(v)) from n where v>1", "null"},
      {"select sum(x) from (select 1 as x union all select 2 union all select null)", "3"},
      {"select typeof(sum(x)) from (select 1 as x union all select 2)", "integer"},
      {"select sum(x) from (select '1.5' as x union all select 2)", "3.5"},
      {"select SUM(x) from (select -3 as x)", "-3"},
  };
  // On a mismatch the failing SQL is printed beside the values.
  for (const auto& c : cases) EXPECT_EQ(Rows(c.sql).at(0), c.want) << c.sql;
  // 9223372036854775807 is the largest 64-bit signed integer, so adding 1 must fail with "integer
  // overflow" instead of wrapping or turning into a real.
  EXPECT_EQ(qvtest::ErrorOf(
                [&] { Rows("select sum(x) from (select 9223372036854775807 as x union all select 1)"); }),
            "integer overflow");

  // The 20,000 inserts are committed together in one transaction.
  Exec("begin");
  for (int i = 0; i < 10000; ++i) {
    Exec(
        "insert into OutBill(BarCode,PluName,Spec,Unit,Counts,Amount,Total) values('1','a','','',1,0.1,0.3)");
    Exec("insert into InBill(BarCode,Counts) values('1',0.1)");
  }
  Exec("commit");
  TFprofit profit;
  profit.dxBarLargeButton6->click();
  // 10,000 sold rows give Counts 10000, cost 10000 × 0.1 = 1000, amount 10000 × 0.3 = 3000 and
  // profit 3000 − 1000 = 2000, each with no rounding residue.
  EXPECT_EQ(Shown(profit), std::vector<std::string>{"1|a|||10000|1000|3000|2000"});
  // The dashboard's stock-in sum on the same connection agrees.
  EXPECT_EQ(Rows("SELECT IFNULL(SUM(counts),0) AS t_val FROM inbill").at(0), "1000");
  // Another connection keeps the engine's own sum.
  auto other = dac::CreateConnection(TForm_main::LocalConnectionString(dbPath));
  other->Open();
  // Without the exact SUM, adding 0.1 ten thousand times in floating point drifts to
  // 1000.00000000016.
  EXPECT_EQ(qvtest::QueryRows(other.get(), "select sum(Amount) from OutBill").at(0), "1000.00000000016");
}

// One row of data feeds every form: stock 10 in − 2 out = 8, profit 6.5 − 5 = 1.5, and the staff
// form lists the Goods row with 序号 1.
TEST_F(DeskReports, EachFormWithRowsIsGrabbed) {
  Exec("insert into InBill(BarCode,PluName,Spec,Unit,Counts) values('6901','可乐','500ml','瓶',10)");
  Exec(
      "insert into OutBill(LrDate,BarCode,PluName,Spec,Unit,Counts,Amount,Total) values"
      "('2026-01-02','6901','可乐','500ml','瓶',2,5,6.5)");
  Exec("insert into Goods(PluCode,BarCode,PluName,Spec,Unit) values('P1','6901','可乐','500ml','瓶')");
  const struct {
    const char* cls;
    std::function<TDeskListForm*()> make;
    std::vector<QString> captions;
    std::vector<QString> firstRow;
    QString title;
  } forms[] = {
      {"TFStore",
       [] { return new TFStore(); },
       {"条码", "商品名称", "规格", "单位", "数量"},
       {"6901", "可乐", "500ml", "瓶", "8"},
       "库存管理"},
      {"TFprofit",
       [] { return new TFprofit(); },
       {"条码", "名称", "规格", "单位", "数量", "成本", "金额", "利润"},
       {"6901", "可乐", "500ml", "瓶", "2", "5", "6.5", "1.5"},
       "利润报表"},
      {"TFVendorReport",
       [] { return new TFVendorReport(); },
       {"条码", "名称", "规格", "单位", "数量", "成本", "金额", "利润"},
       {"6901", "可乐", "500ml", "瓶", "2", "5", "6.5", "1.5"},
       "供应商报表"},
      {"TFStaffs",
       [] { return new TFStaffs(); },
       {"序号", "编码", "条码", "名称", "规格", "单位"},
       {"1", "P1", "6901", "可乐", "500ml", "瓶"},
       "员工信息管理"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.cls);
    std::unique_ptr<TDeskListForm> form(f.make());
    form->resize(1000, 400);
    form->show();
    form->dxBarLargeButton6->click();
    // The staff form's refresh loads nothing, so the test opens UniGoods itself before reading the
    // grid.
    if (QString(f.cls) == "TFStaffs") {
      EXPECT_TRUE(DataMdl->UniGoods.SQL().empty() || !DataMdl->UniGoods.Active());  // 刷新 does nothing
      DataMdl->UniGoods.Open();
    }
    std::vector<QString> captions, first;
    for (int c = 0; c < form->GridView->model()->columnCount(); ++c) {
      captions.push_back(form->GridView->model()->headerData(c, Qt::Horizontal).toString());
      first.push_back(form->GridView->model()->index(0, c).data().toString());
    }
    EXPECT_EQ(captions, f.captions);
    EXPECT_EQ(first, f.firstRow);
    EXPECT_EQ(form->scGPCharGlyphButton10->text(), f.title);
    // The rendered form is saved as a PNG under the binary directory, and save must report
    // success.
    EXPECT_TRUE(form->grab().save(QString(QV_BINARY_DIR) + "/desk_" + f.cls + ".png"));
  }
}

}  // namespace
