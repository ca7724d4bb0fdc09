// The stock-in, stock-out and print lists on a real database file: searches with bound values, QSign, the
// line and bill deletes, the selection after deletes, the clipboard, printing and screenshots.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include "DeskTestFixture.h"
#include "core/CommonRoutines.h"
#include "core/ProgramState.h"
#include "desk/UAddIn.h"
#include "desk/UInList.h"
#include "desk/UOutList.h"
#include "desk/UPrintList.h"
#include "report/QvReportPreview.h"

namespace {

class BillLists : public qvtest::DeskFixture {
 protected:
  void SetUp() override {
    DeskFixture::SetUp();
    SetLocalClockForTesting([] { return LocalDateTime{2025, 10, 18, 10, 0, 0, 0}; });
    savedExeDir = ExeDir;
    ExeDir = dir.path();
    Exec(
        "insert into InBill(id,BillNo,LrDate,VendorName,BarCode,PluName,Counts,Price) values"
        "(1,'B1','2025-10-18','东方','111','苹果',3,4),"
        "(2,'B1','2025-10-18','东方','222','香蕉',2.5,12),"
        "(3,'B1','2025-10-18','东方','333','橙子',12,7.5),"
        "(4,'B2','2025-10-17','O''Neil','444','梨',1,1),"
        "(5,'','2025-10-18','','555','空号',1,1)");
  }
  void TearDown() override {
    ExeDir = savedExeDir;
    SetLocalClockForTesting({});
    DeskFixture::TearDown();
  }
  static void Click(TDeskListForm& list, int row) {
    QModelIndex index = list.GridView->model()->index(row, 0);
    list.GridView->setCurrentIndex(index);
    list.GridViewCellClick(index);
    emit list.GridView->clicked(index);
  }
  static int RowOf(TDeskListForm& list, const QString& barcode) {
    for (int r = 0; r < list.GridView->model()->rowCount(); ++r)
      if (list.columnsModel()->text(r, "BarCode") == barcode) return r;
    return -1;
  }
  static QString Shot(const QString& name) {
    QDir().mkpath(QStringLiteral(QV_BINARY_DIR "/screenshots"));
    return QStringLiteral(QV_BINARY_DIR "/screenshots/") + name;
  }
  std::string savedExeDir;
};

TEST_F(BillLists, SearchesBindTheirValuesAndEnterDropsTheDateRange) {
  TFInList list;
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  EXPECT_EQ(list.begdate->date(), QDate(2025, 10, 18));
  EXPECT_EQ(list.GridView->model()->rowCount(), 0);  // shown, not loaded
  // A quote matches itself; the date range applies to 查询 and not to Enter with a text.
  list.SearchEdt->setText(" O'Neil ");
  list.SearchBtnClick();
  EXPECT_EQ(list.GridView->model()->rowCount(), 0);
  EXPECT_EQ(list.QSign, 1);
  QTest::keyClick(list.SearchEdt, Qt::Key_Return);
  ASSERT_EQ(list.GridView->model()->rowCount(), 1);
  EXPECT_EQ(list.columnsModel()->text(0, "BarCode"), "444");
  // Without a text, Enter is the range search.
  list.SearchEdt->clear();
  QTest::keyClick(list.SearchEdt, Qt::Key_Return);
  EXPECT_EQ(list.GridView->model()->rowCount(), 4);
  list.SearchEdt->setText("%");
  list.SearchBtnClick();
  EXPECT_EQ(list.GridView->model()->rowCount(), 4);
  list.dxBarLargeButton6Click();
  EXPECT_EQ(list.QSign, 0);
  EXPECT_EQ(list.GridView->model()->rowCount(), 5);
  // Columns by field in their order and captions; the grid shows the rows of the query.
  EXPECT_EQ(list.GridView->model()->headerData(13, Qt::Horizontal).toString(), "成本金额");
  list.grab().save(Shot("bill_in_list.png"));
  EXPECT_TRUE(list.columnsModel()->text(0, "PluName") == "苹果");
}

TEST_F(BillLists, DeletesOfLinesAndBillsAndTheSelectionAfterThem) {
  TFInList in;
  TPrintList print;
  in.dxBarLargeButton6Click();
  // Before any click: 删除本单 and 删除本行 do nothing, though a line has an empty bill number.
  in.N3Click();
  in.N2Click();
  EXPECT_EQ(Rows("select count(*) from InBill"), std::vector<std::string>{"5"});
  // 删除本单 on a line of the three-line bill: all three go, the ids keep their gaps.
  Click(in, RowOf(in, "222"));
  EXPECT_EQ(in.ABillNo, "B1");
  in.N3Click();
  EXPECT_EQ(Rows("select id from InBill order by id"), (std::vector<std::string>{"4", "5"}));
  // 删除本行 takes one line; the list shows all lines afterwards.
  in.SearchEdt->setText("空号");
  in.SearchEdtKeyDown(13);
  Click(in, 0);
  in.N2Click();
  EXPECT_EQ(in.QSign, 0);
  EXPECT_EQ(Rows("select id from InBill"), std::vector<std::string>{"4"});

  // A toolbar delete in the print list renumbers: the stock-in tab's selection goes too.
  Exec("insert into InBill(id,BillNo,BarCode) values(5,'B3','666'),(6,'B3','777')");
  in.dxBarLargeButton6Click();
  Click(print, RowOf(print, "444"));
  Click(in, RowOf(in, "666"));
  answer = true;
  print.dxBarLargeButton3Click();
  EXPECT_EQ(Rows("select id||BarCode from InBill order by id"), (std::vector<std::string>{"4666", "5777"}));
  EXPECT_TRUE(print.id.isEmpty());
  EXPECT_TRUE(in.id.isEmpty());
  in.dxBarLargeButton3Click();
  EXPECT_EQ(Rows("select count(*) from InBill"), std::vector<std::string>{"2"});
  // 修改 without a selection: the message with four blanks.
  boxes.clear();
  in.EditBtnClick();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("提示\r\n：    请选择要修改的记录"));
}

TEST_F(BillLists, DeletesAndEditActOnlyOnTheLineTheOperatorPicked) {
  Exec(
      "insert into OutBill(id,BillNo,LrDate,BarCode) values(1,'O1','2025-10-18','a1'),"
      "(2,'O1','2025-10-18','a2'),(3,'O2','2025-10-18','a3'),(4,'O3','2025-10-18','a4')");
  const struct {
    const char* name;
    std::function<TBillListForm*()> make;
    const char* table;
    QString bill;  // a one-line bill
  } lists[] = {
      {"in", [] { return new TFInList(); }, "InBill", "B2"},
      {"print", [] { return new TPrintList(); }, "InBill", "B2"},
      {"out", [] { return new TFOutList(); }, "OutBill", "O2"},
  };
  for (const auto& l : lists) {
    SCOPED_TRACE(l.name);
    auto lines = [&] { return Rows(std::string("select count(*) from ") + l.table).at(0); };
    const std::string before = lines();
    auto* list = l.make();
    qvtest::TabbedForm host(list);
    QTest::mouseClick(list->dxBarLargeButton6, Qt::LeftButton);

    // After a reload nothing is picked, though the grid that gets the focus back makes its first line
    // current: 删除本单, 删除本行, 删除 and 修改 act on nothing.
    qvtest::ClickRow(list->GridView, 1);
    QTest::mouseClick(list->dxBarLargeButton6, Qt::LeftButton);
    host.AwayAndBack();
    ASSERT_TRUE(list->GridView->hasFocus());
    EXPECT_TRUE(list->GridView->currentIndex().isValid());
    list->N3->trigger();
    list->N2->trigger();
    answer = true;
    QTest::mouseClick(list->dxBarLargeButton3, Qt::LeftButton);
    EXPECT_EQ(lines(), before);
    boxes.clear();
    QTest::mouseClick(list->EditBtn, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("请选择要修改的记录")));

    // A click and a tab switch: 删除本单 takes the clicked line's bill.
    const int row = RowOf(*list, l.bill == "B2" ? "444" : "a3");
    qvtest::ClickRow(list->GridView, row);
    host.AwayAndBack();
    EXPECT_EQ(list->ABillNo, l.bill);
    list->N3->trigger();
    EXPECT_EQ(
        Rows(std::string("select count(*) from ") + l.table + " where BillNo='" + l.bill.toStdString() + "'")
            .at(0),
        "0");
    EXPECT_EQ(std::stoi(lines()), std::stoi(before) - 1);
    Exec(std::string("insert into ") + l.table + "(id,BillNo,LrDate,BarCode) values(" +
         (l.bill == "B2" ? "4,'B2','2025-10-17','444'" : "3,'O2','2025-10-18','a3'") + ")");
  }
}

TEST_F(BillLists, StockOutSecondDeleteRemovesNothingAndCopiesBarcodes) {
  Exec(
      "insert into OutBill(id,BillNo,LrDate,BarCode,CustName) values(1,'O1','2025-10-18','a1','c'),"
      "(2,'O1','2025-10-18','a2','c'),(3,'O2','2025-10-18','a3','c')");
  TFOutList out;
  out.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&out));
  out.SearchEdt->setText("a");
  out.SearchBtnClick();
  EXPECT_EQ(out.QSign, 1);
  Click(out, RowOf(out, "a2"));
  answer = true;
  out.dxBarLargeButton3Click();
  EXPECT_EQ(out.QSign, 1);  // the search again
  EXPECT_EQ(out.GridView->model()->rowCount(), 2);
  out.dxBarLargeButton3Click();
  EXPECT_EQ(Rows("select id||BarCode from OutBill order by id"), (std::vector<std::string>{"1a1", "2a3"}));
  // Double click and 复制序列号 put the focused line's barcode on the clipboard.
  Click(out, RowOf(out, "a3"));
  out.GridViewCellDblClick(out.GridView->currentIndex());
  EXPECT_EQ(QApplication::clipboard()->text(), "a3");
  Click(out, RowOf(out, "a1"));
  out.N4Click();
  EXPECT_EQ(QApplication::clipboard()->text(), "a1");
  out.grab().save(Shot("bill_out_list.png"));
  boxes.clear();
  out.id.clear();
  out.EditBtnClick();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("提示\r\n：   请选择要修改的记录"));
}

TEST_F(BillLists, ASaveReloadsTheOpeningListBySearchOrRefresh) {
  TPrintList print;
  EXPECT_EQ(print.scGPCharGlyphButton10->text(), "标签打印");
  EXPECT_EQ(print.objectName(), "PrintList");
  print.show();
  print.SearchEdt->setText("苹果");
  print.SearchBtnClick();
  ASSERT_EQ(print.GridView->model()->rowCount(), 1);
  WithDialog([&] { print.dxBarLargeButton2Click(); },
             [&](TDeskEditDialog* d) {
               d->findChild<QLineEdit*>("eBarCode")->setText("999");
               d->findChild<QLineEdit*>("ePluName")->setText("青苹果");
               d->scGPButton32Click();
             });
  EXPECT_EQ(print.QSign, 1);
  EXPECT_EQ(print.GridView->model()->rowCount(), 2);  // the same search, with the new line
  print.grab().save(Shot("bill_print_list.png"));
  print.QSign = 0;
  WithDialog([&] { print.dxBarLargeButton2Click(); },
             [&](TDeskEditDialog* d) {
               d->findChild<QLineEdit*>("eBarCode")->setText("998");
               d->grab().save(Shot("bill_in_dialog.png"));
               d->scGPButton32Click();
             });
  EXPECT_EQ(print.GridView->model()->rowCount(), 7);
  TFOutList out;
  WithDialog([&] { out.dxBarLargeButton2Click(); },
             [&](TDeskEditDialog* d) { d->grab().save(Shot("bill_out_dialog.png")); });
}

TEST_F(BillLists, PrintOpensNothingOnAnEmptyListAndPrintsTheShippedLayoutsLines) {
  TFInList in;
  bool previewed = false;
  QTimer::singleShot(0, [&] {
    if (QApplication::activeModalWidget()) previewed = true;
  });
  in.dxBarLargeButton7Click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(previewed);

  QDir().mkpath(QString::fromStdString(dir.file("report")));
  QFile::copy(QStringLiteral(QV_SOURCE_DIR "/report/BillIn.fr3"),
              QString::fromStdString(dir.file("report/BillIn.fr3")));
  in.SearchEdt->setText("B1");
  QTest::keyClick(in.SearchEdt, Qt::Key_Return);
  ASSERT_EQ(in.GridView->model()->rowCount(), 3);
  const QString pdf = QString::fromStdString(dir.file("printed.pdf"));
  int pages = -1;
  QTimer::singleShot(0, [&] {
    auto* preview = qobject_cast<QvReportPreview*>(QApplication::activeModalWidget());
    if (!preview) return;
    pages = static_cast<int>(preview->Pages().size());
    preview->ExportPdf(pdf);
    preview->close();
  });
  in.dxBarLargeButton7Click();
  EXPECT_EQ(pages, 3);
  QProcess p;
  p.start("pdftotext", {pdf, "-"});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString text = QString::fromUtf8(p.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
  for (const char* name : {"苹果", "香蕉", "橙子"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(name))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("数量：3").normalized(QString::NormalizationForm_KC)))
      << text.toStdString();

  // A broken template: the layer's message, no preview.
  qvtest::WriteFile(dir.file("report/BillIn.fr3"), "<Report Version=\"7\"/>");
  boxes.clear();
  previewed = false;
  QTimer::singleShot(0, [&] {
    if (auto* w = QApplication::activeModalWidget()) {
      previewed = true;
      w->close();
    }
  });
  in.dxBarLargeButton7Click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(previewed);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("报表模板无法打开：")));
}

}  // namespace
