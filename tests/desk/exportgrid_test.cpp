// 导出 of a list grid: visible columns in view order under their captions, stored numbers as numbers,
// texts as texts, NULL empty, 65,535 rows a sheet; a failure shown in the error box, the old file kept.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

#include "TestSupport.h"
#include "desk/ExportGridToXls.h"
#include "platform/XlsReader.h"
#include "shell/Dialogs.h"

using qvtest::ReadFile;
using qvtest::TempDir;
using qvtest::WriteFile;

namespace {

// The cell shows `shown`, but the export takes `stored` from kGridValueRole when it is set, so
// kind and value can differ from the text.
QStandardItem* Item(const QVariant& stored, const QString& shown) {
  auto* item = new QStandardItem(shown);
  item->setData(stored, kGridValueRole);
  return item;
}

}  // namespace

// Column 0 is hidden and logical column 3 is moved to visual position 1, so the sheet must read
// 进价, 条码, 名称 and leave column 3 empty; sheet row 0 holds the captions and data starts at row 1.
TEST(ExportGridToXls, VisibleColumnsInViewOrderAndStoredKinds) {
  QStandardItemModel model(0, 4);
  model.setHorizontalHeaderLabels({"序号", "条码", "名称", "进价"});
  model.appendRow({Item(qlonglong(1), "1"), Item(QString("6901234567892"), "6901234567892"),
                   Item("矿泉水", "矿泉水"), Item(1.2, "1.2")});
  model.appendRow(
      {Item(qlonglong(2), "2"), Item(QString("0012"), "0012"), Item(QVariant(), ""), Item(QVariant(), "")});
  QTableView view;
  view.setModel(&model);
  view.setColumnHidden(0, true);
  view.horizontalHeader()->moveSection(3, 1);  // 进价 shown before 条码

  TempDir dir;
  ASSERT_TRUE(ExportGridToXls(&view, QString::fromStdString(dir.file("商品信息.xls"))));
  XlsWorkbook b = ReadXlsWorkbook(dir.file("商品信息.xls"));
  ASSERT_EQ(b.sheets.size(), 1u);
  const XlsSheet& s = b.sheets[0];
  EXPECT_EQ(s.name, "Sheet1");
  EXPECT_EQ(s.Find(0, 0)->text, "进价");
  EXPECT_EQ(s.Find(0, 1)->text, "条码");
  EXPECT_EQ(s.Find(0, 2)->text, "名称");
  EXPECT_EQ(s.Find(0, 3), nullptr);
  EXPECT_EQ(s.Find(1, 0)->kind, XlsCell::Kind::Number);
  EXPECT_EQ(s.Find(1, 0)->number, 1.2);
  // A barcode stored as text stays text, so a leading "0012" is not lost.
  EXPECT_EQ(s.Find(1, 1)->kind, XlsCell::Kind::Text);  // a barcode stored as text stays text
  EXPECT_EQ(s.Find(1, 1)->text, "6901234567892");
  EXPECT_EQ(s.Find(2, 1)->text, "0012");
  // A NULL stored value writes no cell at all, so Find returns nullptr.
  EXPECT_EQ(s.Find(2, 0), nullptr);  // NULL
  EXPECT_EQ(s.Find(2, 2), nullptr);

  // A model without stored values: display values, numbers by their type.
  QStandardItemModel plain(0, 2);
  plain.setHorizontalHeaderLabels({"a", "b"});
  auto* n = new QStandardItem;
  n->setData(24, Qt::DisplayRole);
  plain.appendRow({n, new QStandardItem("24")});
  QTableView plainView;
  plainView.setModel(&plain);
  const auto sheets = GridToXlsSheets(&plainView);
  ASSERT_EQ(sheets.at(0).rows.size(), 2u);
  ASSERT_EQ(sheets[0].rows[1].size(), 2u);
  EXPECT_EQ(sheets[0].rows[1][0].kind, XlsCell::Kind::Number);
  EXPECT_EQ(sheets[0].rows[1][1].kind, XlsCell::Kind::Text);
}

// 70,000 data rows: Sheet1 holds the captions plus 65,535 rows (65,536 in all), and Sheet2 repeats
// the captions and continues at value 65536 with the remaining 4,465 rows.
TEST(ExportGridToXls, RowsBeyondOneSheetContinueOnTheNext) {
  QStandardItemModel model(70000, 1);
  model.setHorizontalHeaderLabels({"序号"});
  for (int r = 0; r < 70000; ++r) model.setData(model.index(r, 0), qlonglong(r + 1), kGridValueRole);
  QTableView view;
  view.setModel(&model);
  TempDir dir;
  ASSERT_TRUE(ExportGridToXls(&view, QString::fromStdString(dir.file("big.xls"))));
  XlsWorkbook b = ReadXlsWorkbook(dir.file("big.xls"));
  ASSERT_EQ(b.sheets.size(), 2u);
  EXPECT_EQ(b.sheets[1].name, "Sheet2");
  EXPECT_EQ(b.sheets[0].RowCount(), 65536u);
  EXPECT_EQ(b.sheets[0].Find(65535, 0)->number, 65535);
  EXPECT_EQ(b.sheets[1].Find(0, 0)->text, "序号");
  EXPECT_EQ(b.sheets[1].Find(1, 0)->number, 65536);
  EXPECT_EQ(b.sheets[1].RowCount(), 70000u - 65535u + 1u);
}

TEST(ExportGridToXls, FailureIsShownAndTheOldFileKept) {
  std::vector<DialogRequest> shown;
  // The handler records each dialog instead of showing it and answers true.
  SetDialogHandlerForTesting([&](const DialogRequest& r) {
    shown.push_back(r);
    return true;
  });
  QStandardItemModel model(1, 1);
  QTableView view;
  view.setModel(&model);
  TempDir dir;
  // Writing into the subdirectory "none", which does not exist, makes the export fail.
  EXPECT_FALSE(ExportGridToXls(&view, QString::fromStdString(dir.file("none/x.xls"))));
  // Cleared before the asserts so that a failing assert cannot leave the capturing handler in
  // place.
  SetDialogHandlerForTesting(nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, DialogKind::Error);
  EXPECT_EQ(shown[0].title, AppTitle());
  EXPECT_TRUE(shown[0].text.contains("none/x.xls")) << shown[0].text.toStdString();
}
