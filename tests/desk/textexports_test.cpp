// The bill lists' text exports on a real database file. 导出文本全部: the header byte for byte, every row
// from the first whatever row is current, CR LF, GBK, NULL as nothing; the stock-out fields; cancel and an
// unwritable folder. 导出文本设定格式: a table of layouts, searches and failures from the three lists.
#include <gtest/gtest.h>

#include <QDate>
#include <filesystem>

#include "DeskTestFixture.h"
#include "core/CommonRoutines.h"
#include "core/ProgramState.h"
#include "desk/TextExports.h"
#include "desk/UInList.h"
#include "desk/UOutList.h"
#include "desk/UPrintList.h"
#include "platform/TextCodec.h"
#include "shell/Dialogs.h"
#include "shell/UFormset.h"
#include "shell/Unitmain.h"

using qvtest::ExecSql;

namespace {

// Fixture over a schema database file holding three stock-in lines (two in bill B1, one in B2) and
// one stock-out line. The clock is fixed so the proposed file name is known, and each box's text
// is recorded.
class TextExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::CreateSchemaDatabase(dir.file("QvInOut.db"));
    conn = dac::CreateConnection(TForm_main::LocalConnectionString(dir.file("QvInOut.db")));
    conn->Open();
    // The rows exercise the export rules: a remark with a comma, a NULL spec and remark, a
    // fractional count, and a remark with blanks at both ends.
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
    // The fixed moment becomes the digits of the proposed name: year, month, day, hour, minute and
    // second, each zero-padded, after the 入库 or 出库 prefix.
    SetLocalClockForTesting([] { return LocalDateTime{2026, 12, 16, 9, 8, 7, 0}; });
  }
  void TearDown() override {
    // The save dialog handler that Answer installs is cleared along with the clock and the box
    // handler.
    SetSaveDialogHandlerForTesting({});
    SetLocalClockForTesting({});
    SetDialogHandlerForTesting({});
  }
  // Answer makes the save dialog return path and records the name the export proposed, so each
  // test decides where the file goes or whether it is cancelled.
  void Answer(const std::string& path) {
    SetSaveDialogHandlerForTesting([this, path](const SaveDialogRequest& r) {
      offered = r.proposedPath.toStdString();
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
  // The cursor is moved off the first row to show that the export still starts at row one and puts
  // the cursor back afterwards.
  list.SetRecNo(2);  // the third row selected
  Answer(dir.file("in.txt"));
  // false selects the stock-in header with the 供应商 columns; true selects the 客户 header.
  RunPlainTextExport(nullptr, list, false);
  EXPECT_EQ(offered, "入库20261216090807");
  EXPECT_TRUE(boxes.empty());
  // Fields are joined by commas without quoting, so "a,b" adds a visible comma. NULL becomes
  // nothing, blanks around " x " are kept, 2.5 is written as stored, and every line, the header
  // included, ends in CR LF.
  const std::string expected =
      " 单号  录入日期  录入时间  供应商编码  供应商名称 条码 商品名称  规格  单位  数量 备注 \r\n"
      "B1,2026-12-16,10:00:00,V1,甲,6901,水,550ml,瓶,24,a,b\r\n"
      "B1,2026-12-16,10:00:01,V1,甲,6902,面包,,个,2.5,\r\n"
      "B2,2026-12-16,10:00:02,V2,乙,6903,可乐,330ml,罐,3, x \r\n";
  // The file holds the code-page bytes that Utf8ToAnsi gives, not UTF-8.
  EXPECT_EQ(qvtest::ReadFile(dir.file("in.txt")), Utf8ToAnsi(expected));
  EXPECT_EQ(list.RecNo(), 2);
  // Exporting again to the same path replaces the file instead of appending to it.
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

  // An empty answer or one of blanks only counts as a cancel: no file is written and no box is
  // shown.
  for (const char* cancel : {"", "   "}) {
    Answer(cancel);
    RunPlainTextExport(nullptr, list, true);
    EXPECT_TRUE(boxes.empty());
  }
  // A path whose folder does not exist fails, and the single box names that path.
  Answer(dir.file("none/out.txt"));
  RunPlainTextExport(nullptr, list, true);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("none/out.txt"), std::string::npos);
}

namespace {

// 导出文本设定格式 from the three lists, with the settings form's controls as the layout and `exp` as the
// chosen fields; the save dialog is answered by the test.
class LayoutTextExport : public qvtest::DeskFixture {
 protected:
  // ExeDir points at the temporary folder, so anything the settings form reads beside the program
  // stays there. FFormSet is set to a fresh TFFormSet whose controls the export reads as its
  // layout.
  void SetUp() override {
    DeskFixture::SetUp();
    savedExeDir = ExeDir;
    ExeDir = dir.path();
    // A different fixed moment from the other fixture, so the proposed names checked below come
    // from this clock.
    SetLocalClockForTesting([] { return LocalDateTime{2024, 3, 15, 9, 8, 7, 0}; });
    form = std::make_unique<TFFormSet>();
    FFormSet = form.get();
    // Ids 1 and 5 fall just outside the range the test sets, and ids 2 and 4 sit on its two ends.
    // Row 3 has a NULL barcode and name, and row 4 has a name with a quote.
    Exec(
        "insert into InBill (id,BillNo,LrDate,VendorCode,BarCode,PluName,Counts,Remark,Spec) values "
        "(1,'B0','2024-02-29','V0','P0','前一天',1,'r0','s'),"
        "(2,'B1','2024-03-01','V1','A1','苹果',3,'ab ','s'),"
        "(3,'B7','2024-03-15','V1',NULL,NULL,2,'','s'),"
        "(4,'B7','2024-03-31','V2','X3','O''Neil',2.5,NULL,'s'),"
        "(5,'B8','2024-04-01','V2','A5','后一天',1,'r5','s')");
    Exec(
        "insert into OutBill (BillNo,LrDate,CustCode,BarCode,PluName,Counts) values "
        "('O1','2024-03-10','C1','B01','水',1)");
  }
  void TearDown() override {
    // The global is cleared before the form is destroyed, so it never points at a freed form.
    FFormSet = nullptr;
    form.reset();
    SetLocalClockForTesting({});
    ExeDir = savedExeDir;
    DeskFixture::TearDown();
  }
  // SetExp replaces the exp table's rows with the given fields. Each value is bound as a
  // parameter, so a field text such as barcode||'x' is stored exactly as typed.
  void SetExp(const std::vector<ExpField>& fields) {
    Exec("delete from exp");
    for (const auto& f : fields) {
      dac::Query q(connection.get());
      q.SetSQL("insert into exp (field, len, content) values (:f, :l, :c)");
      q.SetParam("f", f.field);
      q.SetParam("l", dac::Value::Int(f.len));
      q.SetParam("c", f.content);
      q.ExecSQL();
    }
  }

  std::string savedExeDir;
  std::unique_ptr<TFFormSet> form;
};

}  // namespace

TEST_F(LayoutTextExport, TheLayoutCasesFromTheThreeLists) {
  TFInList in;
  TFOutList out;
  TPrintList print;
  // All three lists get the same date range, so the cases differ only by list, search text and
  // layout.
  for (TBillListForm* list : {static_cast<TBillListForm*>(&in), static_cast<TBillListForm*>(&out),
                              static_cast<TBillListForm*>(&print)}) {
    list->begdate->setDate(QDate(2024, 3, 1));
    list->enddate->setDate(QDate(2024, 3, 31));
  }
  // An ExpField is field, len and content. With len 0 nothing is padded, and other writes its
  // content as literal text on every line.
  const ExpField barcode{"barcode", 0, "barcode"}, pluname{"pluname", 0, "pluname"};
  const ExpField other{"other", 0, "X"}, order{"Order", 0, "2"};
  struct Case {
    const char* name;
    TBillListForm* list;
    std::vector<ExpField> exp;
    const char* search;
    bool dressed;          // signs, custom delimiter, title, order number, 加回车
    std::string expected;  // the file's text, or the box's when noFile
    bool noFile = false;
  };
  // Padding appends width minus the trimmed length: remark "ab " with width 4 trims to 2
  // characters and gets 2 blanks, giving "ab" plus 3 blanks. A value longer than its width, such
  // as V1 at width 1, is kept whole. In the dressed case the signs lose their blanks while the
  // delimiter keeps them, the order number is padded to 2 as 01, the title comes first, and 加回车
  // adds a CR before the line's CR LF.
  const Case cases[] = {
      {"both ends of the range", &in, {barcode, pluname}, "", false, "A1,苹果\r\n,\r\nX3,O'Neil\r\n"},
      {"blanks: a barcode or a name set", &in, {barcode, pluname}, "   ", false, "A1,苹果\r\nX3,O'Neil\r\n"},
      {"a bill number", &in, {barcode, pluname}, " B7 ", false, ",\r\nX3,O'Neil\r\n"},
      {"a quote as typed", &in, {barcode, pluname}, "O'N", false, "X3,O'Neil\r\n"},
      {"wildcards keep their meaning", &in, {barcode}, "A_", false, "A1\r\n"},
      {"as stored, padded against the trimmed length",
       &in,
       {{"remark", 4, "remark"}},
       "A1",
       false,
       "ab   \r\n"},
      {"widths 1 to 6",
       &in,
       {{"vendorcode", 1, ""},
        {"barcode", 2, ""},
        {"pluname", 3, ""},
        {"Counts", 4, ""},
        {"remark", 5, ""},
        {"other", 6, "X"}},
       "A1",
       false,
       "V1,A1,苹果 ,3   ,ab    ,X     \r\n"},
      {"other alone", &in, {other}, "", false, "X\r\nX\r\nX\r\n"},
      {"all seven boxes: the order number and six columns",
       &in,
       {{"vendorcode", 0, ""}, barcode, pluname, order, {"Counts", 0, ""}, {"remark", 0, ""}, other},
       "A1",
       true,
       "标题\r\n[01] ; [V1] ; [A1] ; [苹果] ; [3] ; [ab ] ; [X]\r\r\n"},
      {"more than six columns: the first six",
       &in,
       {barcode,
        pluname,
        {"Counts", 0, ""},
        {"remark", 0, ""},
        {"vendorcode", 0, ""},
        other,
        {"Spec", 0, ""}},
       "A1",
       false,
       "A1,苹果,3,ab ,V1,X\r\n"},
      {"客户信息 on the stock-out list",
       &out,
       {{"vendorcode", 0, "vendorcode"}, barcode},
       "",
       false,
       "C1,B01\r\n"},
      {"the print list", &print, {barcode}, "X3", false, "X3\r\n"},
      {"a tampered field",
       &in,
       {barcode, {"barcode||'x'", 0, ""}},
       "",
       false,
       "无效的导出字段: barcode||'x'",
       true},
      {"no field", &in, {}, "", false, "没有设置导出内容", true},
      {"only the order number", &in, {order}, "", false, "没有设置导出内容", true},
      {"a column the table lacks", &in, {{"nosuch", 0, ""}}, "", false, "no such column: nosuch", true},
  };
  const std::string path = dir.file("layout.txt");
  // Each case removes the old file and resets the boxes, the save requests, the exp rows and every
  // layout control, so no case inherits another's settings.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    boxes.clear();
    saveRequests.clear();
    SetExp(c.exp);
    form->cbDelimiter->setCurrentIndex(c.dressed ? 3 : 0);
    form->EDelimiter->setText(c.dressed ? " ; " : "");
    form->ELeftSign->setText(c.dressed ? " [ " : "");
    form->ERightSign->setText(c.dressed ? "]" : "");
    form->Mtitle->setText(c.dressed ? "标题" : "");
    form->cborder->setChecked(c.dressed);
    form->Eorderlen->setValue(2);
    form->cbenter->setChecked(c.dressed);
    c.list->SearchEdt->setText(QString::fromUtf8(c.search));
    savePath = QString::fromStdString(path);
    // N1 is the list's action that runs the layout export through the save dialog.
    c.list->N1->trigger();
    ASSERT_EQ(saveRequests.size(), 1u);
    EXPECT_EQ(saveRequests[0].title, "保存文件路径");
    EXPECT_EQ(saveRequests[0].filter, "文本文件(*.txt)");
    // The stock-out list proposes 出库; the stock-in and print lists both propose 入库.
    EXPECT_EQ(saveRequests[0].proposedPath.toStdString(),
              std::string(c.list == &out ? "出库" : "入库") + "20240315090807");
    if (c.noFile) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text.toStdString(), c.expected);
      EXPECT_EQ(boxes[0].title, AppTitle());
      // A refused export leaves no file at the chosen path.
      EXPECT_FALSE(std::filesystem::exists(path));
    } else {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(qvtest::ReadFile(path), Utf8ToAnsi(c.expected));
    }
  }
}

TEST_F(LayoutTextExport, CancelWritesNothingAndAFailedWriteLeavesNothing) {
  TFInList in;
  in.begdate->setDate(QDate(2024, 3, 1));
  in.enddate->setDate(QDate(2024, 3, 31));
  SetExp({{"barcode", 0, "barcode"}});
  for (const char* cancel : {"", "   "}) {
    // An empty or blank path is taken as a cancel, so no box appears.
    savePath = cancel;
    in.N1->trigger();
  }
  EXPECT_TRUE(boxes.empty());
  // The target is a folder: the write fails after its temporary file was made, which goes again.
  std::filesystem::create_directories(dir.file("out/taken.txt"));
  savePath = QString::fromStdString(dir.file("out/taken.txt"));
  in.N1->trigger();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.toStdString().find("taken.txt"), std::string::npos);
  // Only the folder remains in out, which shows the temporary file was removed after the failed
  // write.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("out")), {}), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("out/taken.txt")));
}

// The exports' conversion to the code page gives what the byte path of the codec gives, over the lengths
// it converts in pieces, with characters GBK lacks and with text that is no UTF-8.
TEST(TextExportBytes, TheCodePageAsTheBytePathGivesIt) {
  // Multibyte characters are placed around 1023 and 1024 bytes in, so a character straddles that
  // point in the input.
  const std::string long1 = std::string(1023, 'a') + "苹果😀" + std::string(2000, 'b');
  const std::string long2 = std::string(1024, 'a') + "😀" + std::string(3000, 'b');
  const std::string cases[] = {"B1,2026-12-16,水,24,a,b\r\n",
                               "苹果",
                               "😀",
                               "a😀b",
                               long1,
                               long2,
                               "a\xE4"
                               "bc",
                               std::string(1500, 'x') + "\xFF" + "中"};
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c), ConvertText(c, "UTF-8", "GBK")) << c.size();
  EXPECT_EQ(Utf8ToAnsi("苹果"), "\xC6\xBB\xB9\xFB");
  // A character GBK lacks becomes a single question mark, not one per byte.
  EXPECT_EQ(Utf8ToAnsi("a😀b"), "a?b");
}
