// 导出文本全部 on a real database file: the header byte for byte, every row from the first whatever row
// is current, CR LF, GBK, NULL as nothing; the stock-out fields; cancel and an unwritable folder.
#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "TestSupport.h"
#include "core/CommonRoutines.h"
#include "desk/TextExports.h"
#include "platform/TextCodec.h"
#include "shell/Dialogs.h"
#include "shell/Unitmain.h"

using qvtest::ExecSql;

namespace {

class TextExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::CreateSchemaDatabase(dir.file("QvInOut.db"));
    conn = dac::CreateConnection(TForm_main::LocalConnectionString(dir.file("QvInOut.db")));
    conn->Open();
    ExecSql(conn.get(),
            "insert into InBill "
            "(BillNo,LrDate,LrTime,VendorCode,VendorName,BarCode,PluName,Spec,Unit,Counts,Remark) "
            "values ('B1','2026-12-16','10:00:00','V1','甲','6901','水','550ml','瓶',24,'a,b'),"
            "('B1','2026-12-16','10:00:01','V1','甲','6902','面包',NULL,'个',2.5,NULL),"
            "('B2','2026-12-16','10:00:02','V2','乙','6903','可乐','330ml','罐',3,' x ')");
    ExecSql(conn.get(),
            "insert into OutBill "
            "(BillNo,LrDate,LrTime,CustCode,CustName,BarCode,PluName,Spec,Unit,Counts,Remark) "
            "values ('O1','2026-12-16','11:00:00','C1','客户','6901','水','550ml','瓶',1,'')");
    SetDialogHandlerForTesting([this](const DialogRequest& r) {
      boxes.push_back(r.text.toStdString());
      return true;
    });
    SetLocalClockForTesting([] { return LocalDateTime{2026, 12, 16, 9, 8, 7, 0}; });
  }
  void TearDown() override {
    SetTextSaveDialogForTesting({});
    SetLocalClockForTesting({});
    SetDialogHandlerForTesting({});
  }
  void Answer(const std::string& path) {
    SetTextSaveDialogForTesting([this, path](QWidget*, const QString& name) {
      offered = name.toStdString();
      return QString::fromStdString(path);
    });
  }

  qvtest::TempDir dir;
  std::unique_ptr<dac::Connection> conn;
  std::vector<std::string> boxes;
  std::string offered;
};

}  // namespace

TEST_F(TextExportTest, EveryRowFromTheFirstKeepingTheCurrentRow) {
  dac::Query list(conn.get());
  list.SetSQL("select * from InBill order by id");
  list.Open();
  list.SetRecNo(2);  // the third row selected
  Answer(dir.file("in.txt"));
  RunPlainTextExport(nullptr, list, false);
  EXPECT_EQ(offered, "入库20261216090807");
  EXPECT_TRUE(boxes.empty());
  const std::string expected =
      " 单号  录入日期  录入时间  供应商编码  供应商名称 条码 商品名称  规格  单位  数量 备注 \r\n"
      "B1,2026-12-16,10:00:00,V1,甲,6901,水,550ml,瓶,24,a,b\r\n"
      "B1,2026-12-16,10:00:01,V1,甲,6902,面包,,个,2.5,\r\n"
      "B2,2026-12-16,10:00:02,V2,乙,6903,可乐,330ml,罐,3, x \r\n";
  EXPECT_EQ(qvtest::ReadFile(dir.file("in.txt")), Utf8ToAnsi(expected));
  EXPECT_EQ(list.RecNo(), 2);
  RunPlainTextExport(nullptr, list, false);  // a second export writes the same
  EXPECT_EQ(qvtest::ReadFile(dir.file("in.txt")), Utf8ToAnsi(expected));

  // A list never loaded: the header alone.
  dac::Query closed(conn.get());
  RunPlainTextExport(nullptr, closed, false);
  EXPECT_EQ(qvtest::ReadFile(dir.file("in.txt")), Utf8ToAnsi(PlainExportHeader(false) + "\r\n"));
}

TEST_F(TextExportTest, StockOutFieldsCancelAndFailure) {
  dac::Query list(conn.get());
  list.SetSQL("select * from OutBill order by id");
  list.Open();
  Answer(dir.file("out.txt"));
  RunPlainTextExport(nullptr, list, true);
  EXPECT_EQ(offered, "出库20261216090807");
  EXPECT_EQ(
      qvtest::ReadFile(dir.file("out.txt")),
      Utf8ToAnsi(" 单号  录入日期  录入时间  客户编码  客户名称 条码 商品名称  规格  单位  数量 备注 \r\n"
                 "O1,2026-12-16,11:00:00,C1,客户,6901,水,550ml,瓶,1,\r\n"));

  for (const char* cancel : {"", "   "}) {
    Answer(cancel);
    RunPlainTextExport(nullptr, list, true);
    EXPECT_TRUE(boxes.empty());
  }
  Answer(dir.file("none/out.txt"));
  RunPlainTextExport(nullptr, list, true);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("none/out.txt"), std::string::npos);
}
