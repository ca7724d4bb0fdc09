// The settings form's export layout: mouse releases on the field check boxes keep `exp`, `ExpFormat`, the
// label `Lgs` and the ini keys in step; "确定" stores the widths; the armed timer writes the export.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "TestSupport.h"
#include "core/CommonRoutines.h"
#include "core/ProgramState.h"
#include "dac/Query.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "shell/Dialogs.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

namespace {

// Points ExeDir at a temporary directory that holds DB/QvInOut.db and the ini file. Each dialog's
// text is recorded and the dialog is answered with true. TearDown undoes the setup in reverse: the
// form first, then the handler, DataMdl, the connection and ExeDir.
class ExportLayoutForm : public ::testing::Test {
 protected:
  void SetUp() override {
    ExeDir = dir.path();
    qvtest::CreateSchemaDatabase(dir.file("DB/QvInOut.db"));
    conn = dac::CreateConnection(TForm_main::LocalConnectionString(dir.file("DB/QvInOut.db")));
    conn->Open();
    DataMdl = new TDataMdl(conn.get());
    SetDialogHandlerForTesting([this](const DialogRequest& r) {
      boxes.push_back(r.text.toStdString());
      return true;
    });
    form = std::make_unique<TFFormSet>();
    form->show();
  }
  void TearDown() override {
    form.reset();
    SetDialogHandlerForTesting({});
    delete DataMdl;
    DataMdl = nullptr;
    conn.reset();
    ExeDir.clear();
  }
  // The click lands near the left edge at mid-height, on the check box itself, so that a real
  // mouse release reaches the handler.
  void Click(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2)); }
  std::vector<std::string> Rows(const std::string& sql) { return qvtest::QueryRows(conn.get(), sql); }
  std::string Key(const char* key) {
    return IniFile(ExeDir + "QvSys.ini").ReadString("outputformat", key, "<none>");
  }
  // The key's line as written in the new file's ANSI code page (reading drops the blanks around a value).
  bool HasLine(const std::string& line) {
    return qvtest::ReadFile(ExeDir + "QvSys.ini").find("\n" + Utf8ToAnsi(line) + "\r\n") != std::string::npos;
  }

  qvtest::TempDir dir;
  std::unique_ptr<dac::Connection> conn;
  std::unique_ptr<TFFormSet> form;
  std::vector<std::string> boxes;
};

TEST_F(ExportLayoutForm, TickingOrderIsColumnOrder) {
  // Ticking barcode, counts and name in that order writes exp rows in that order, each with field
  // and content alike.
  Click(form->cbbarcode);
  Click(form->cbcounts);
  Click(form->cbpluname);
  EXPECT_EQ(Rows("SELECT field, content FROM exp"),
            (std::vector<std::string>{"barcode|barcode", "Counts|Counts", "pluname|pluname"}));
  // Unticking removes the field and hides its width edit; ticking it again appends it at the end.
  Click(form->cbcounts);  // unticked, then ticked again: to the end
  EXPECT_FALSE(form->Ecountslen->isVisible());
  Click(form->cbcounts);
  EXPECT_TRUE(form->Ecountslen->isVisible());
  EXPECT_EQ(Rows("SELECT field FROM exp"), (std::vector<std::string>{"barcode", "pluname", "Counts"}));
  EXPECT_EQ(Rows("SELECT field FROM ExpFormat"), (std::vector<std::string>{"barcode", "pluname", "Counts"}));
  EXPECT_EQ(form->Lgs->text(), QStringLiteral("   条码      名称   数量"));
  EXPECT_TRUE(HasLine("format=   条码      名称   数量"));
  // Each ticked field's ini key is set to "1".
  EXPECT_EQ(Key("BarCode") + Key("Counts") + Key("PluName"), "111");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ExportLayoutForm, UntickingTheLastFieldClearsTheLabelButNotTheKey) {
  Click(form->cbbarcode);
  EXPECT_EQ(form->Lgs->text(), QStringLiteral("   条码"));
  Click(form->cbbarcode);
  // Unticking the last field still writes the format key, holding only the padding, and sets
  // BarCode to "0", while the label itself goes empty.
  EXPECT_TRUE(HasLine("format=   "));
  EXPECT_EQ(Key("BarCode"), "0");
  EXPECT_TRUE(form->Lgs->text().isEmpty());
  EXPECT_TRUE(Rows("SELECT field FROM exp").empty());
  // Toggled from the keyboard, the box writes nothing.
  form->cbremark->setFocus();
  QTest::keyClick(form->cbremark, Qt::Key_Space);
  EXPECT_TRUE(form->cbremark->isChecked());
  EXPECT_TRUE(Rows("SELECT field FROM exp").empty());
}

TEST_F(ExportLayoutForm, WidthsAndTextsGoIntoExp) {
  // Widths set before ticking are stored with the row. The "other" content is its text with the
  // outer blanks trimmed and the quote kept; the order row's content is its width.
  form->Eorderlen->setValue(3);
  form->Eotherlen->setValue(5);
  form->eother->setText(" 12'A ");
  Click(form->cborder);
  Click(form->cbother);
  Click(form->cbinfo);
  EXPECT_TRUE(form->eother->isVisible());
  EXPECT_EQ(Rows("SELECT field, len, content FROM exp"),
            (std::vector<std::string>{"Order|3|3", "other|5|12'A", "vendorcode|0|vendorcode"}));
  EXPECT_EQ(form->Lgs->text(), QStringLiteral("   序号   其他   供应商|客户信息"));
  // Values changed after ticking reach exp only through "确定".
  form->Einfolen->setValue(8);
  form->Eotherlen->setValue(2);
  form->eother->setText(QStringLiteral(" 盘点 'B' "));  // typed after ticking, as the edit shows only then
  form->scGPButton32->click();                          // "确定"
  EXPECT_EQ(Rows("SELECT field, len, content FROM exp"),
            (std::vector<std::string>{"Order|3|3", "other|2|盘点 'B'", "vendorcode|8|vendorcode"}));
  EXPECT_EQ(Key("InFoLen"), "8");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ExportLayoutForm, TheArmedTimerWritesTheExportOnce) {
  std::filesystem::create_directories(dir.file("out"));
  form->Estorepath->setText(QString::fromStdString(dir.file("out/")));
  // The delimiter comes from EDelimiter with its blanks trimmed, giving ";", and the order width
  // of 2 gives "01".
  form->cbDelimiter->setCurrentIndex(3);
  form->EDelimiter->setText(" ; ");
  form->cborder->setChecked(true);
  form->Eorderlen->setValue(2);
  Click(form->cbpluname);
  Click(form->cbcounts);
  dac::Query q(conn.get());
  q.SetSQL("INSERT INTO PdBill (BillNo, PluName, Counts) VALUES ('P1', '可乐', 2), ('P2', 'x', 1)");
  q.ExecSQL();
  SetLocalClockForTesting([] { return LocalDateTime{2024, 3, 15, 9, 30, 5, 0}; });
  // Only bill P1 is exported; P2 stays out of the file.
  form->ABillNo = QStringList{"P1"};
  form->TimerExpData->start();
  // The file name is PD followed by the local clock's date and time, to the second.
  const std::string file = dir.file("out/PD20240315093005.TXT");
  // Waits up to about five seconds for the timer to stop itself after writing once.
  for (int i = 0; i < 1000 && form->TimerExpData->isActive(); ++i) QTest::qWait(5);
  SetLocalClockForTesting({});
  EXPECT_FALSE(form->TimerExpData->isActive());
  // One line per exported row, in ANSI and ending in CRLF.
  EXPECT_EQ(qvtest::ReadFile(file), Utf8ToAnsi("01;可乐;2\r\n"));
}

}  // namespace
