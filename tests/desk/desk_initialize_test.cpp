// Data initialisation: the ticked tables emptied in one transaction after the question, or none.
#include <QTimer>
#include <cstdio>

#include "DeskTestFixture.h"
#include "desk/UFinitialize.h"

using qvtest::DeskFixture;

namespace {

// The order here is the order of the digits Counts returns, so a case's expected string reads
// table by table, e.g. "2222020/1" means Goods and Customer were emptied.
const char* const kTables[] = {"InBill", "OutBill", "PdBill", "JYBill", "Goods", "Vendor", "Customer"};

// SetUp puts two rows in each of the seven tables and one in Store, so an untouched database reads
// "2222222/1".
class DataInitialisation : public DeskFixture {
 protected:
  void SetUp() override {
    DeskFixture::SetUp();
    for (const char* t : {"InBill", "OutBill", "PdBill", "JYBill"})
      Exec(std::string("insert into ") + t + "(BarCode) values('1'),('2')");
    Exec("insert into Goods(BarCode) values('1'),('2')");
    Exec("insert into Vendor(VendorCode) values('1'),('2')");
    Exec("insert into Customer(CustCode) values('1'),('2')");
    Exec("insert into Store(storeid) values('1')");
  }
  // Rows per table, in the boxes' order; "-" for a missing table.
  std::string Counts() {
    std::string out;
    for (const char* t : kTables) {
      std::string n = "-";
      // A table the count query cannot read, such as a dropped JYBill, leaves its "-"; the
      // DacError is swallowed so the other tables are still counted.
      try {
        n = Rows(std::string("select count(*) from ") + t).at(0);
      } catch (const dac::DacError&) {
      }
      out += n;
    }
    // Store is after the slash because no box clears it; its count stays 1 in every case.
    return out + "/" + Rows("select count(*) from Store").at(0);
  }
};

TEST_F(DataInitialisation, TableOfCases) {
  const QString question = QStringLiteral("确认要清空以下表的数据吗？") + "\r\n";
  const struct {
    const char* name;
    std::vector<const char*> tick;  // object names of the boxes
    bool all;
    bool yes;
    bool dropJYBill;
    std::vector<QString> texts;  // the boxes shown, in order
    std::string counts;
  } cases[] = {
      {"nothing ticked", {}, false, true, false, {"请至少选择一个要清空的表！"}, "2222222/1"},
      {"goods and customers",
       {"cbgoods", "cbcustomer"},
       false,
       true,
       false,
       {question + "Goods\r\nCustomer\r\n", "已成功清空选中表的数据！"},
       "2222020/1"},
      {"answer No", {"cbgoods"}, false, false, false, {question + "Goods\r\n"}, "2222222/1"},
      {"all",
       {},
       true,
       true,
       false,
       {question + "inbill\r\noutbill\r\nPDBill\r\nJYBill\r\nGoods\r\nVendor\r\nCustomer\r\n",
        "已成功清空选中表的数据！"},
       "0000000/1"},
      {"a missing table after another",
       {"CBin", "cbjy"},
       false,
       true,
       true,
       {question + "inbill\r\nJYBill\r\n", "清空数据失败：no such table: JYBill"},
       "222-222/1"},
  };
  // Each case starts from a fresh file: the connection is dropped before the file is removed, then
  // SetUp seeds it again, so tables emptied by an earlier case do not carry over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    connection.reset();
    std::remove(dbPath.c_str());
    SetUp();
    if (c.dropJYBill) Exec("drop table JYBill");
    TFinitialize form;
    for (const char* box : c.tick) form.findChild<QCheckBox*>(box)->setChecked(true);
    if (c.all) form.cball->click();
    answer = c.yes;
    boxes.clear();
    form.BtFinitialize->click();
    std::vector<QString> texts;
    for (const auto& b : boxes) texts.push_back(b.text);
    EXPECT_EQ(texts, c.texts);
    // The first box is checked for the question style only when a table was ticked; "nothing
    // ticked" shows just the hint, which is not the question.
    if (boxes.size() > 1 || (c.tick.size() + c.all > 0 && !boxes.empty())) {
      EXPECT_EQ(boxes[0].kind, DialogKind::Question);
      EXPECT_EQ(boxes[0].icon, DialogKind::Warning);
    }
    for (const auto& b : boxes) EXPECT_EQ(b.title, AppTitle());
    // In the failing case inbill was listed before the missing JYBill, yet it still has 2 rows, so
    // nothing of the failed run stays.
    EXPECT_EQ(Counts(), c.counts);
    EXPECT_FALSE(DataMdl->UQyVx.Active());
    EXPECT_FALSE(connection->InTransaction());
  }
}

TEST_F(DataInitialisation, SelectAllTicksAndClearsTheSevenAndTicksAreKept) {
  TFinitialize form;
  form.cball->click();
  EXPECT_EQ(form.TickedTables().size(), 7);
  form.cball->click();
  EXPECT_TRUE(form.TickedTables().isEmpty());
  form.cbvendor->setChecked(true);
  // The zero-delay timer fires only once exec has started its event loop, so the close click ends
  // the modal run instead of coming too early.
  QTimer::singleShot(0, &form, [&] { form.btnClose->click(); });
  form.exec();
  EXPECT_EQ(form.TickedTables(), QStringList{"Vendor"});
  EXPECT_EQ(form.LabTitle->text(), "数据初始化");
  EXPECT_TRUE(form.grab().save(QString(QV_BINARY_DIR) + "/desk_TFinitialize.png"));
}

}  // namespace
