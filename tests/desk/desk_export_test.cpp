// 导出 of a desk list, read back with the workbook reader: captions, a hidden column left out, number and
// text cells, Chinese; cancel and a folder that can't be written leave no file.
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>

#include "DeskTestFixture.h"
#include "desk/ExportGridToXls.h"
#include "desk/UgoodsList.h"
#include "platform/XlsReader.h"

using qvtest::DeskFixture;

namespace {

using DeskExport = DeskFixture;

TEST_F(DeskExport, GridReadsBackFromTheWorkbook) {
  Exec(
      "insert into Goods(PluCode,BarCode,PluName,JPrice,Price,GCount) values('P1','0690','可乐',2.5,3,NULL)");
  TFgoodsList goods;
  goods.dxBarLargeButton6->click();
  goods.GridView->setColumnHidden(1, true);  // 编码
  savePath = QString::fromStdString(dir.file("out"));
  goods.dxBarLargeButton5->click();
  ASSERT_EQ(saveRequests.size(), 1u);
  EXPECT_EQ(saveRequests[0].filter, "*.xls");
  EXPECT_EQ(saveRequests[0].defaultSuffix, "xls");
  EXPECT_EQ(saveRequests[0].proposedPath, QDir::home().filePath("商品信息.xls"));
  EXPECT_TRUE(boxes.empty());

  const XlsWorkbook book = ReadXlsWorkbook(dir.file("out.xls"));
  ASSERT_EQ(book.sheets.size(), 1u);
  const XlsSheet& sheet = book.sheets[0];
  EXPECT_EQ(sheet.name, "Sheet1");
  std::vector<std::string> captions;
  for (size_t c = 0; c < 11; ++c) captions.push_back(sheet.Find(0, c) ? sheet.Find(0, c)->text : "?");
  EXPECT_EQ(captions, (std::vector<std::string>{"序号", "条码", "名称", "规格", "单位", "供应商编码",
                                                "供应商名称", "进价", "售价", "数量", "备注"}));
  EXPECT_EQ(sheet.Find(0, 11), nullptr);
  ASSERT_TRUE(sheet.Find(1, 0) && sheet.Find(1, 1) && sheet.Find(1, 2) && sheet.Find(1, 7));
  EXPECT_EQ(sheet.Find(1, 0)->kind, XlsCell::Kind::Number);
  EXPECT_EQ(sheet.Find(1, 0)->number, 1);
  EXPECT_EQ(sheet.Find(1, 1)->kind, XlsCell::Kind::Text);
  EXPECT_EQ(sheet.Find(1, 1)->text, "0690");
  EXPECT_EQ(sheet.Find(1, 2)->text, "可乐");
  EXPECT_EQ(sheet.Find(1, 7)->kind, XlsCell::Kind::Number);
  EXPECT_EQ(sheet.Find(1, 7)->number, 2.5);
  const XlsCell* count = sheet.Find(1, 9);
  EXPECT_TRUE(!count || count->kind == XlsCell::Kind::Empty);
}

// The list's export reads the query's values directly; its file is byte for byte the one written from the
// grid's value role, over two sheets, with empty texts, NULLs, hidden and moved columns, and bytes that
// are no UTF-8.
TEST_F(DeskExport, TheListsFileIsTheOneItsValuesGive) {
  Exec(
      "insert into Goods(PluCode,BarCode,PluName,Spec,JPrice,Price,GCount,Remark) "
      "with recursive n(i) as (select 1 union all select i+1 from n where i<65540) "
      "select 'P'||i, '690'||i, '商品'||(i%500), case when i%7=0 then '' end, 1.25+i%100, i%3, "
      "case when i%5=0 then null else i%1000 end, case when i=9 then cast(x'ff41c3' as text) else '备注' end "
      "from n");
  TFgoodsList goods;
  goods.dxBarLargeButton6->click();
  goods.GridView->setColumnHidden(1, true);
  goods.GridView->horizontalHeader()->moveSection(9, 2);
  const std::string direct = dir.file("direct.xls"), viaRole = dir.file("role.xls");
  ASSERT_TRUE(ExportGridToXls(goods.GridView, QString::fromStdString(direct)));
  std::string error;
  ASSERT_TRUE(WriteXlsWorkbook(viaRole, GridToXlsSheets(goods.GridView), error)) << error;
  EXPECT_TRUE(qvtest::ReadFile(direct) == qvtest::ReadFile(viaRole));
  EXPECT_EQ(ReadXlsWorkbook(direct).sheets.size(), 2u);
}

TEST_F(DeskExport, CancelAndAnUnwritableFolderLeaveNoFile) {
  Exec("insert into Goods(BarCode,PluName) values('1','A')");
  TFgoodsList goods;
  goods.dxBarLargeButton6->click();
  savePath.clear();
  goods.dxBarLargeButton5->click();
  EXPECT_TRUE(QDir(QString::fromStdString(dir.path())).entryList({"*.xls"}).isEmpty());
  EXPECT_TRUE(boxes.empty());

  const std::string locked = dir.file("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  savePath = QString::fromStdString(locked + "/out.xls");
  goods.dxBarLargeButton5->click();
  if (geteuid() != 0) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, DialogKind::Error);
    EXPECT_TRUE(
        QDir(QString::fromStdString(locked)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
  }
  // A path whose folder does not exist fails the same way as root too.
  boxes.clear();
  savePath = QString::fromStdString(dir.file("missing/out.xls"));
  goods.dxBarLargeButton5->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, DialogKind::Error);
  EXPECT_FALSE(QFileInfo::exists(savePath));
}

}  // namespace
