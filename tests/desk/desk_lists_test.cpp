// The four master-data lists and their dialogs: add, edit, duplicates, empty keys, delete with
// renumbering, search, errors, prices, grabs.
#include <QLineEdit>
#include <QTest>

#include "DeskTestFixture.h"
#include "core/CommonRoutines.h"
#include "desk/UAddCustomer.h"
#include "desk/UAddGoods.h"
#include "desk/UAddSub.h"
#include "desk/UAddVendor.h"
#include "desk/USubList.h"
#include "desk/UVendor.h"
#include "desk/Ucustomer.h"
#include "desk/UgoodsList.h"

using qvtest::DeskFixture;

namespace {

// Describes one master-data list so that every test can drive all four lists the same way, by
// object and column names instead of typed members.
struct Family {
  const char* name;
  std::function<TDeskListForm*()> make;
  const char* table;
  const char* keyEdit;
  const char* nameEdit;
  const char* keyCol;
  const char* nameCol;
  const char* duplicate;
  bool hasMark;
  bool closesAlways;    // the vendor dialog
  bool blankAddSaved;   // a key of blanks on add
  bool blankEditSaved;  // a key of blanks on edit
};

// Only the vendor family closes its dialog on a refused save and refuses blank keys on both add
// and edit; customer saves blanks on add but not on edit.
const Family kFamilies[] = {
    {"store", [] { return new TFSubList(); }, "Store", "estoreid", "estoreName", "storeid", "storename",
     "编码已存在", false, false, true, true},
    {"goods", [] { return new TFgoodsList(); }, "Goods", "eBarCode", "ePluName", "BarCode", "PluName",
     "条码存在", true, false, true, true},
    {"vendor", [] { return new TFVendor(); }, "Vendor", "eVendorCode", "eVendorName", "VendorCode",
     "VendorName", "供应商编码已存在", true, true, false, false},
    {"customer", [] { return new TFCustomer(); }, "Customer", "eCustCode", "eCustName", "CustCode",
     "CustName", "客户编码已存在", true, false, true, false},
};

class DeskLists : public DeskFixture {
 protected:
  // The injected clock is reset here so that a test which fixed the time does not leak it into
  // later tests.
  void TearDown() override {
    SetLocalClockForTesting({});
    DeskFixture::TearDown();
  }
  // Opens the family's dialog through 新增 (row < 0) or 修改 on the grid row, types key and name, presses
  // 确定; true when the dialog stayed open.
  bool Save(const Family& f, TDeskListForm* list, int row, const QString& key, const QString& name) {
    auto open = [&] {
      if (row < 0) {
        list->dxBarLargeButton2->click();
      } else {
        // Clicking the row's first cell is what picks the row's id; 修改 then opens the dialog on
        // that id.
        list->GridViewCellClick(list->columnsModel()->index(row, 0));
        list->EditBtn->click();
      }
    };
    // WithDialog reports whether the dialog was still open after the callback, which is why a
    // refused save returns true except in the vendor family.
    return WithDialog(open, [&](TDeskEditDialog* d) {
      d->findChild<QLineEdit*>(f.keyEdit)->setText(key);
      d->findChild<QLineEdit*>(f.nameEdit)->setText(name);
      d->findChild<QPushButton*>("scGPButton32")->click();
    });
  }
  // Each row comes back as "id|key|name" in id order, so renumbering and in-place edits can be
  // compared as whole strings.
  std::vector<std::string> KeyRows(const Family& f) {
    return Rows(std::string("select id,") + f.keyCol + "," + f.nameCol + " from " + f.table + " order by id");
  }
  std::string Mark(const Family& f, int id) {
    return Rows(std::string("select lrtime from ") + f.table + " where id=" + std::to_string(id)).at(0);
  }
  void SetClock(int second) {
    SetLocalClockForTesting([second] { return LocalDateTime{2026, 3, 4, 10, 20, second, 5}; });
  }
  // Builds the expected lrtime text for the same instant SetClock fixes, so a mark can be compared
  // exactly.
  std::string MarkAt(int second) {
    return UnixTimestampTextAt(LocalDateTime{2026, 3, 4, 10, 20, second, 5}, 13);
  }
};

TEST_F(DeskLists, AddEditDuplicatesAndEmptyKeysPerFamily) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    Exec(std::string("delete from ") + f.table);
    std::unique_ptr<TDeskListForm> list(f.make());
    // This second instance is never shown or refreshed by the test; its row count of 2 shows that
    // a save reloads every open instance of the list.
    std::unique_ptr<TDeskListForm> startup(f.make());  // the never-shown start-up instance
    boxes.clear();
    SetClock(1);

    // Add: stored, closed, shown by every instance.
    EXPECT_FALSE(Save(f, list.get(), -1, "A1", "Alpha"));
    EXPECT_FALSE(Save(f, list.get(), -1, "A2", "Beta"));
    EXPECT_EQ(KeyRows(f), (std::vector<std::string>{"1|A1|Alpha", "2|A2|Beta"}));
    EXPECT_EQ(startup->columnsModel()->rowCount(), 2);
    EXPECT_EQ(list->columnsModel()->text(1, f.nameCol), "Beta");
    if (f.hasMark) {
      EXPECT_EQ(Mark(f, 1), MarkAt(1));
    }
    EXPECT_TRUE(boxes.empty());

    // A duplicate key on add: the message, nothing stored.
    EXPECT_EQ(Save(f, list.get(), -1, "A1", "Other"), !f.closesAlways);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, f.duplicate);
    EXPECT_EQ(boxes[0].title, AppTitle());
    EXPECT_EQ(KeyRows(f).size(), 2u);

    // Edit keeping its key saves; to another row's key is refused.
    SetClock(2);
    EXPECT_FALSE(Save(f, list.get(), 1, "A2", "Beta2"));
    EXPECT_EQ(KeyRows(f)[1], "2|A2|Beta2");
    if (f.hasMark) {
      EXPECT_EQ(Mark(f, 2), MarkAt(2));
    }
    boxes.clear();
    // Row 1 is id 2; giving it the key A1, which id 1 holds, is refused and the row keeps
    // "A2|Beta2".
    EXPECT_EQ(Save(f, list.get(), 1, "A1", "Beta3"), !f.closesAlways);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, f.duplicate);
    EXPECT_EQ(KeyRows(f)[1], "2|A2|Beta2");

    // An edit changes every row with the old key.
    Exec(std::string("insert into ") + f.table + "(" + f.keyCol + "," + f.nameCol + ") values('A1','Gamma')");
    list->dxBarLargeButton6->click();
    SetClock(3);
    boxes.clear();
    EXPECT_FALSE(Save(f, list.get(), 0, "A9", "Alpha9"));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(KeyRows(f), (std::vector<std::string>{"1|A9|Alpha9", "2|A2|Beta2", "3|A9|Alpha9"}));
    if (f.hasMark) {
      EXPECT_EQ(Mark(f, 3), MarkAt(3));
    }

    // Empty and blank keys.
    boxes.clear();
    // An empty key is refused without a box in every family; the check for no boxes comes after
    // the blank-key cases.
    EXPECT_EQ(Save(f, list.get(), -1, "", "Nobody"), !f.closesAlways);
    EXPECT_EQ(KeyRows(f).size(), 3u);
    // A key of two blanks is stored where blankAddSaved holds, giving 4 rows; the vendor dialog
    // refuses it, leaving 3.
    EXPECT_EQ(Save(f, list.get(), -1, "  ", "Blank"), !f.closesAlways && !f.blankAddSaved);
    EXPECT_EQ(KeyRows(f).size(), f.blankAddSaved ? 4u : 3u);
    EXPECT_EQ(Save(f, list.get(), 1, " ", "Blank2"), !f.closesAlways && !f.blankEditSaved);
    EXPECT_EQ(KeyRows(f)[1], f.blankEditSaved ? "2| |Blank2" : "2|A2|Beta2");
    EXPECT_TRUE(boxes.empty());
    // A key typed with a leading blank keeps it.
    EXPECT_FALSE(Save(f, list.get(), -1, " A2", "Lead"));
    // The newest row has the largest id, which equals the row count; for goods that is 5 rows, so
    // "5| A2|Lead". The leading blank makes " A2" differ from "A2", so no duplicate is reported.
    EXPECT_EQ(KeyRows(f).back(), std::to_string(KeyRows(f).size()) + "| A2|Lead");
  }
}

TEST_F(DeskLists, DeleteRenumbersOnlyAfterARowWent) {
  for (int i = 1; i <= 5; ++i)
    Exec("insert into Goods(BarCode,PluName) values('B" + std::to_string(i) + "','N" + std::to_string(i) +
         "')");
  TFgoodsList list;
  list.dxBarLargeButton6->click();
  auto ids = [&] { return Rows("select id||'-'||BarCode from Goods order by id"); };

  // No: nothing deleted, the list refreshed (the selection goes with it).
  list.GridViewCellClick(list.columnsModel()->index(2, 0));
  EXPECT_EQ(list.id, "3");
  // Answering No deletes nothing, but the list is still reloaded, which clears the picked id.
  answer = false;
  list.dxBarLargeButton3->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "删除确认");
  EXPECT_EQ(boxes[0].text, "确定删除吗？");
  EXPECT_EQ(boxes[0].icon, DialogKind::Information);
  EXPECT_EQ(ids().size(), 5u);
  EXPECT_TRUE(list.id.isEmpty());

  // Yes on row 3: 1-4, the former 4 and 5 now 3 and 4.
  answer = true;
  list.GridViewCellClick(list.columnsModel()->index(2, 0));
  // Deleting id 3 moves the later rows down: B4 becomes 3 and B5 becomes 4.
  list.dxBarLargeButton3->click();
  EXPECT_EQ(ids(), (std::vector<std::string>{"1-B1", "2-B2", "3-B4", "4-B5"}));
  EXPECT_EQ(list.columnsModel()->rowCount(), 4);
  // Again without a click: asks, deletes nothing.
  boxes.clear();
  // The reload after the delete cleared the pick, so the question still comes but no row matches.
  list.dxBarLargeButton3->click();
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(ids().size(), 4u);

  // A row already gone: no renumbering of the others.
  list.GridViewCellClick(list.columnsModel()->index(1, 0));
  // The picked row is deleted directly, so the list's delete removes no row and the others keep
  // ids 1, 3 and 4.
  Exec("delete from Goods where id=2");
  list.dxBarLargeButton3->click();
  EXPECT_EQ(ids(), (std::vector<std::string>{"1-B1", "3-B4", "4-B5"}));

  // The keyboard moves the selection too.
  list.GridView->setCurrentIndex(list.columnsModel()->index(2, 1));
  EXPECT_EQ(list.id, "4");

  // 全部删除: asks with the information icon, empties, refreshes; again on the empty table.
  for (int round = 0; round < 2; ++round) {
    boxes.clear();
    list.dxBarLargeButton10->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "确定要清除数据吗？");
    EXPECT_EQ(boxes[0].title, AppTitle());
    EXPECT_EQ(boxes[0].icon, DialogKind::Information);
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(list.columnsModel()->rowCount(), 0);
  }

  // The warehouse list's 全部删除 does nothing.
  Exec("insert into Store(storeid,storename) values('S1','Main')");
  TFSubList stores;
  boxes.clear();
  // The warehouse list neither asks nor deletes, so the Store row stays.
  stores.dxBarLargeButton10->trigger();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Rows("select count(*) from Store")[0], "1");
}

TEST_F(DeskLists, DeleteAndEditActOnlyOnTheRowTheOperatorPicked) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    for (int i = 1; i <= 4; ++i)
      Exec(std::string("insert into ") + f.table + "(" + f.keyCol + "," + f.nameCol + ") values('K" +
           std::to_string(i) + "','N" + std::to_string(i) + "')");
    auto keys = [&] { return Rows(std::string("select ") + f.keyCol + " from " + f.table + " order by id"); };
    auto* list = f.make();
    // The host puts the list in a tab so AwayAndBack can switch tabs away and back, as an operator
    // would.
    qvtest::TabbedForm host(list);
    QTest::mouseClick(list->dxBarLargeButton6, Qt::LeftButton);
    answer = true;

    // A click, a tab switch: 删除 takes the clicked row.
    qvtest::ClickRow(list->GridView, 2);
    host.AwayAndBack();
    QTest::mouseClick(list->dxBarLargeButton3, Qt::LeftButton);
    EXPECT_EQ(keys(), (std::vector<std::string>{"K1", "K2", "K4"}));

    // After the delete's reload nothing is picked, though the grid that gets the focus back makes a row
    // current: 删除 and 修改 act on nothing.
    host.AwayAndBack();
    ASSERT_TRUE(list->GridView->hasFocus());
    EXPECT_TRUE(list->GridView->currentIndex().isValid());
    EXPECT_TRUE(list->GridView->selectionModel()->selectedRows().isEmpty());
    QTest::mouseClick(list->dxBarLargeButton3, Qt::LeftButton);
    EXPECT_EQ(keys().size(), 3u);
    bool opened = false;
    WithDialog([&] { QTest::mouseClick(list->EditBtn, Qt::LeftButton); },
               [&](TDeskEditDialog*) { opened = true; });
    EXPECT_FALSE(opened);

    // The keyboard moves the pick.
    qvtest::ClickRow(list->GridView, 0);
    // The Down key moves from row 0 (K1) to row 1 (K2), which the delete then removes.
    QTest::keyClick(list->GridView, Qt::Key_Down);
    QTest::mouseClick(list->dxBarLargeButton3, Qt::LeftButton);
    EXPECT_EQ(keys(), (std::vector<std::string>{"K1", "K4"}));
    // The family's rows are removed so the next family's table starts empty.
    Exec(std::string("delete from ") + f.table);
  }
}

TEST_F(DeskLists, SearchBindsTheTextAndEnterRunsItWhereTheFormSaysSo) {
  Exec(
      "insert into Goods(BarCode,PluName,Remark) values('111','O''Brien',''),('222','Plain','x_y'),"
      "('333','100%','')");
  TFgoodsList goods;
  auto found = [&] {
    std::vector<QString> out;
    for (int r = 0; r < goods.columnsModel()->rowCount(); ++r)
      out.push_back(goods.columnsModel()->text(r, "BarCode"));
    return out;
  };
  // Each text is bound as a parameter: blanks around the text are trimmed, a quote matches
  // literally, and quote-based text finds nothing; "%" and "_" still act as LIKE wildcards and
  // match every row.
  const struct {
    const char* text;
    std::vector<QString> rows;
  } cases[] = {
      {"   ", {"111", "222", "333"}}, {"O'Brien", {"111"}},         {"' or '1'='1", {}},
      {"%", {"111", "222", "333"}},   {"_", {"111", "222", "333"}}, {" plain ", {"222"}},
  };
  for (const auto& c : cases) {
    goods.SearchEdt->setText(c.text);
    goods.SearchBtn->click();
    EXPECT_EQ(found(), c.rows) << c.text;
  }
  // One named parameter serves all three columns, so search text never becomes part of the SQL.
  EXPECT_EQ(DataMdl->UniGoods.SQL(),
            "select * from goods where barcode like :Pattern or pluname like :Pattern or "
            "remark like :Pattern");

  // Enter: goods, vendors and customers search; warehouses do not.
  Exec("insert into Vendor(VendorCode,VendorName) values('V1','Acme')");
  Exec("insert into Customer(CustCode,CustName) values('C1','Bob')");
  Exec("insert into Store(storeid,storename) values('S1','Main')");
  TFVendor vendor;
  TFCustomer customer;
  TFSubList store;
  goods.SearchEdt->setText("222");
  // Enter is pressed in each form's search box; only goods has text, so vendors and customers load
  // their one row each.
  for (TDeskListForm* form : std::initializer_list<TDeskListForm*>{&goods, &vendor, &customer, &store}) {
    QTest::keyClick(form->SearchEdt, Qt::Key_Return);
  }
  EXPECT_EQ(found(), std::vector<QString>{"222"});
  EXPECT_EQ(vendor.columnsModel()->rowCount(), 1);
  EXPECT_EQ(customer.columnsModel()->rowCount(), 1);
  // The warehouse list's query stays closed after Enter; its search button still works, and "mai"
  // finds "Main".
  EXPECT_FALSE(DataMdl->UniSubList.Active());
  store.SearchEdt->setText("mai");
  store.SearchBtn->click();
  EXPECT_EQ(store.columnsModel()->rowCount(), 1);
}

TEST_F(DeskLists, DatabaseErrorsShowTheirTextAndStoreNothing) {
  // The triggers make the database refuse a goods insert and a customer update, so each save's
  // error path runs.
  Exec("create trigger no_goods before insert on Goods begin select raise(abort,'goods refused'); end");
  Exec("create trigger no_cust before update on Customer begin select raise(abort,'customer refused'); end");
  Exec("insert into Customer(CustCode,CustName) values('C1','Bob')");
  TFgoodsList goods;
  TFCustomer customer;
  customer.dxBarLargeButton6->click();

  const bool open = WithDialog([&] { goods.dxBarLargeButton2->click(); },
                               [](TDeskEditDialog* d) {
                                 static_cast<TFAddGoods*>(d)->eBarCode->setText("1");
                                 static_cast<TFAddGoods*>(d)->scGPButton32->click();
                               });
  // The refused insert leaves the goods dialog open, with the database text in an error box.
  EXPECT_TRUE(open);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "错误");
  EXPECT_EQ(boxes[0].kind, DialogKind::Error);
  EXPECT_EQ(boxes[0].text, "数据库执行错误: goods refused");
  EXPECT_EQ(Rows("select count(*) from Goods")[0], "0");

  boxes.clear();
  customer.GridViewCellClick(customer.columnsModel()->index(0, 0));
  EXPECT_TRUE(WithDialog([&] { customer.EditBtn->click(); },
                         [](TDeskEditDialog* d) {
                           static_cast<TFAddCustomer*>(d)->eCustName->setText("Robert");
                           static_cast<TFAddCustomer*>(d)->scGPButton32->click();
                         }));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, AppTitle());
  EXPECT_EQ(boxes[0].text, "UPDATE执行失败：customer refused\r\n错误类名：DacError");
  EXPECT_EQ(Rows("select CustName from Customer")[0], "Bob");
  // The customer's error box shows the DacError class name, and FAddCustomer is null once
  // WithDialog has returned.
  EXPECT_EQ(FAddCustomer, nullptr);

  // A refresh on a file without the table: the guard's box; the form keeps working.
  Exec("drop table Store");
  TFSubList stores;
  boxes.clear();
  // With Store dropped, the refresh shows the database's own text in lower case; the later search
  // shows a second box, so the form still responds.
  stores.dxBarLargeButton6->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, AppTitle());
  EXPECT_EQ(boxes[0].kind, DialogKind::Error);
  EXPECT_EQ(boxes[0].text, "no such table: store");
  stores.SearchBtn->click();
  EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(DeskLists, PriceEditsFilterKeysAndRefuseWhatIsNoNumber) {
  TFgoodsList goods;
  const bool open = WithDialog([&] { goods.dxBarLargeButton2->click(); },
                               [&](TDeskEditDialog* base) {
                                 auto* d = static_cast<TFAddGoods*>(base);
                                 // The key filter drops the minus, the comma and the letter, so
                                 // typing "-1,2.5a" leaves "12.5".
                                 QTest::keyClicks(d->eJPrice, "-1,2.5a");
                                 EXPECT_EQ(d->eJPrice->text(), "12.5");
                                 // The sale price keeps a second dot when typed; it is refused
                                 // only on save, with the 售价 message.
                                 QTest::keyClicks(d->EPrice, "1.2.3");
                                 EXPECT_EQ(d->EPrice->text(), "1.2.3");
                                 d->eBarCode->setText("690");
                                 d->scGPButton32->click();
                                 ASSERT_EQ(boxes.size(), 1u);
                                 EXPECT_EQ(boxes[0].text, "售价不是有效的数字");
                                 // Setting the text directly bypasses the key filter, so "1,5"
                                 // reaches the save and is refused with the 进价 message.
                                 d->eJPrice->setText("1,5");  // pasted
                                 d->EPrice->setText("3");
                                 d->scGPButton32->click();
                                 ASSERT_EQ(boxes.size(), 2u);
                                 EXPECT_EQ(boxes[1].text, "进价不是有效的数字");
                                 EXPECT_EQ(Rows("select count(*) from Goods")[0], "0");
                                 // "12.50" is stored as the real 12.5; the later check also shows
                                 // that an empty PluCode is stored as null or empty.
                                 d->eJPrice->setText("12.50");
                                 d->scGPButton32->click();
                               });
  EXPECT_FALSE(open);
  EXPECT_EQ(Rows("select BarCode,JPrice,Price,typeof(JPrice),PluCode is null or PluCode='' from Goods"),
            std::vector<std::string>{"690|12.5|3|real|1"});
  // Grid columns 8 and 9 are 进价 and 售价, shown as "12.5" and "3" without trailing zeros.
  EXPECT_EQ(goods.columnsModel()->index(0, 8).data().toString(), "12.5");
  EXPECT_EQ(goods.columnsModel()->index(0, 9).data().toString(), "3");
}

TEST_F(DeskLists, EachFormAndDialogWithRowsIsGrabbed) {
  Exec(
      "insert into Goods(PluCode,BarCode,PluName,Spec,Unit,JPrice,Price) "
      "values('P1','6901','可乐','500ml','瓶',2.5,3)");
  Exec("insert into Vendor(VendorCode,VendorName,Tel) values('V1','华润','123')");
  Exec("insert into Customer(CustCode,CustName,Tel) values('C1','张三','456')");
  Exec("insert into Store(storeid,storename) values('S1','总仓')");
  // Per form: the captions in grid order and the first row's texts, where an empty text stands for
  // a NULL or empty value.
  const struct {
    const char* cls;
    std::function<TDeskListForm*()> make;
    std::vector<QString> captions;
    std::vector<QString> firstRow;
  } forms[] = {
      {"TFgoodsList",
       [] { return new TFgoodsList(); },
       {"序号", "编码", "条码", "名称", "规格", "单位", "供应商编码", "供应商名称", "进价", "售价", "数量",
        "备注"},
       {"1", "P1", "6901", "可乐", "500ml", "瓶", "", "", "2.5", "3", "", ""}},
      {"TFVendor",
       [] { return new TFVendor(); },
       {"序号", "供应商编码", "供应商名称", "电话", "备注", "地址"},
       {"1", "V1", "华润", "123", "", ""}},
      {"TFCustomer",
       [] { return new TFCustomer(); },
       {"序号", "客户编码", "客户名称", "联系电话", "备注", "地址"},
       {"1", "C1", "张三", "456", "", ""}},
      {"TFSubList", [] { return new TFSubList(); }, {"序号", "编码", "仓库名称"}, {"1", "S1", "总仓"}},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.cls);
    std::unique_ptr<TDeskListForm> form(f.make());
    form->resize(1000, 400);
    form->show();
    form->dxBarLargeButton6->click();
    std::vector<QString> captions, first;
    for (int c = 0; c < form->columnsModel()->columnCount(); ++c) {
      captions.push_back(form->GridView->model()->headerData(c, Qt::Horizontal).toString());
      first.push_back(form->GridView->model()->index(0, c).data().toString());
    }
    EXPECT_EQ(captions, f.captions);
    EXPECT_EQ(first, f.firstRow);
    // The customer list's rows are 45 high; the other three use 40.
    EXPECT_EQ(form->GridView->verticalHeader()->defaultSectionSize(),
              QString(f.cls) == "TFCustomer" ? 45 : 40);
    EXPECT_TRUE(form->grab().save(QString(QV_BINARY_DIR) + "/desk_" + f.cls + ".png"));

    // The dialog, opened on the first row.
    form->GridViewCellClick(form->columnsModel()->index(0, 0));
    // Each list's dialog is opened on its first row and checked as a frameless child of the list
    // with a non-empty title label, then grabbed under its class name.
    WithDialog([&] { form->EditBtn->click(); },
               [&](TDeskEditDialog* d) {
                 EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
                 EXPECT_EQ(d->parentWidget(), form.get());
                 EXPECT_FALSE(d->findChild<QLabel*>("LabTitle")->text().isEmpty());
                 EXPECT_TRUE(d->grab().save(QString(QV_BINARY_DIR) + "/desk_" + d->metaObject()->className() +
                                            ".png"));
               });
  }
  // Once every dialog has closed, the global dialog pointers are null again.
  EXPECT_EQ(FAddGoods, nullptr);
  EXPECT_EQ(FAddVendor, nullptr);
}

}  // namespace
