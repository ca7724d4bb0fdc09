// The settings form on a temporary program folder: loading QvSys.ini, the keys "确定" writes, and the
// check boxes and "..." that write at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QTest>
#include <memory>

#include "TestSupport.h"
#include "core/ProgramState.h"
#include "platform/IniFile.h"
#include "shell/Dialogs.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

using qvtest::ReadFile;
using qvtest::TempDir;

namespace {

// Sets the program folder and the home, config and runtime folders to temporary folders, so
// anything the form reads or writes stays inside the test; every dialog is recorded in boxes.
class FormSet : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program folder is given both through the global ExeDir and through QV_EXE_DIR.
    ExeDir = exe.path();
    setenv("QV_EXE_DIR", exe.path().c_str(), 1);
    setenv("HOME", (home.path() + "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home.path() + "etc-xdg").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    // The handler answers true without showing anything; tests count the requests and read their
    // text, title and kind.
    SetDialogHandlerForTesting([this](const DialogRequest& r) {
      boxes.push_back(r);
      return true;
    });
  }
  // Resets the test hooks and frees the global DataMdl; the members are destroyed after TearDown,
  // so the connection outlives the data module that holds its raw pointer.
  void TearDown() override {
    SetDialogHandlerForTesting({});
    TFFormSet::SetFolderBrowserForTesting({});
    delete DataMdl;
    DataMdl = nullptr;
  }
  std::string Ini() const { return exe.file("QvSys.ini"); }
  // Opens a new IniFile over QvSys.ini on each call.
  IniFile ini() const { return IniFile(Ini()); }
  // With withSchema false the database is an empty file, which has no tables, for the error test.
  void OpenDataModule(bool withSchema) {
    const std::string db = exe.file("DB/QvInOut.db");
    if (withSchema)
      qvtest::CreateSchemaDatabase(db);
    else
      qvtest::WriteFile(db, "");
    connection = dac::CreateConnection(TForm_main::LocalConnectionString(db));
    connection->Open();
    DataMdl = new TDataMdl(connection.get());
  }

  TempDir exe, home;
  std::vector<DialogRequest> boxes;
  std::unique_ptr<dac::Connection> connection;
};

}  // namespace

// Without QvSys.ini the form shows the built-in defaults; the HTTPS port is hidden and every field
// box is unticked with its width hidden.
TEST_F(FormSet, DefaultsWithoutFileAndTheKeysThatOkWrites) {
  TFFormSet form;
  EXPECT_EQ(form.Ehttpport->text(), "20221");
  EXPECT_EQ(form.Ehttpsport->text(), "20222");
  EXPECT_EQ(form.eMaxConnections->text(), "500");
  EXPECT_TRUE(form.Ehttpsport->isHidden());
  EXPECT_FALSE(form.CBcloud->isChecked());
  EXPECT_FALSE(form.CheckBox_runself->isChecked());
  EXPECT_FALSE(form.RbTxt->isChecked());
  EXPECT_FALSE(form.RBxls->isChecked());
  EXPECT_EQ(form.cbDelimiter->currentIndex(), 0);
  EXPECT_EQ(form.cbDelimiter->currentText(), "逗号(,)");
  EXPECT_TRUE(form.EDelimiter->isHidden());
  for (QCheckBox* box : {form.cbinfo, form.cbbarcode, form.cbpluname, form.cborder, form.cbcounts,
                         form.cbremark, form.cbother})
    EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
  for (QSpinBox* width : {form.Einfolen, form.Ebarcodelen, form.Eplunamelen, form.Eorderlen, form.Ecountslen,
                          form.eremarklen, form.Eotherlen})
    EXPECT_TRUE(width->isHidden()) << width->objectName().toStdString();
  EXPECT_FALSE(form.TimerExpData->isActive());
  // The export timer starts stopped, with a 1 ms interval.
  EXPECT_EQ(form.TimerExpData->interval(), 1);

  // Calling the OK handler directly writes the two sections with their keys in this order, and
  // shows no dialog.
  form.scGPButton32Click();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(ini().ReadSections(), (std::vector<std::string>{"outputformat", "Sys"}));
  EXPECT_EQ(
      ini().ReadSection("outputformat"),
      (std::vector<std::string>{"Cloud", "TXT", "StorePath", "DelimiterIndex", "Delimiter", "RightSign",
                                "LeftSign", "Title", "Wrap", "Enter", "OrderLen", "PluNameLen", "BarCodeLen",
                                "InFoLen", "RemarkLen", "CountsLen", "OtherLen", "OtherTxt"}));
  EXPECT_EQ(ini().ReadSection("Sys"), (std::vector<std::string>{"MaxConnections", "httpport", "httpsport"}));
  // Cloud is written as "0" when the box is unticked.
  EXPECT_EQ(ini().ReadString("outputformat", "Cloud"), "0");
  EXPECT_EQ(ini().ReadString("outputformat", "Delimiter"), ",");
  EXPECT_EQ(ini().ReadString("outputformat", "OrderLen"), "0");
  EXPECT_EQ(ini().ReadString("Sys", "httpsport"), "20222");
}

TEST_F(FormSet, LoadsEveryKey) {
  IniFile f = ini();
  // The values include edge cases: "format" with blanks around it, an Info that is "yes" rather
  // than "1", and an OtherLen that is not an integer.
  const std::pair<const char*, const char*> keys[] = {{"StorePath", "/data/导出/"},
                                                      {"format", "   条码   其他"},
                                                      {"DelimiterIndex", "3"},
                                                      {"Delimiter", ";;"},
                                                      {"LeftSign", "["},
                                                      {"RightSign", "]"},
                                                      {"Title", "盘点单"},
                                                      {"Wrap", "1"},
                                                      {"Enter", "0"},
                                                      {"TXT", "1"},
                                                      {"BarCode", "1"},
                                                      {"Other", "1"},
                                                      {"Info", "yes"},
                                                      {"OtherTxt", "12'A"},
                                                      {"BarCodeLen", "6"},
                                                      {"OtherLen", "abc"},
                                                      {"InFoLen", "3"}};
  for (const auto& [k, v] : keys) ASSERT_TRUE(f.WriteString("outputformat", k, v));
  // These keys are read from other sections: runself from QvSys, the import SQL from SQL, and the
  // ports and connection limit from Sys.
  f.WriteString("QvSys", "runself", "1");
  f.WriteString("SQL", "SQLstr", "select a,b from goods where c='x'");
  f.WriteString("Sys", "MaxConnections", "64");
  f.WriteString("Sys", "httpport", "8080");
  f.WriteString("Sys", "httpsport", "8443");

  TFFormSet form;
  EXPECT_TRUE(form.CheckBox_runself->isChecked());
  EXPECT_TRUE(form.RbTxt->isChecked());
  EXPECT_EQ(form.Estorepath->text(), "/data/导出/");
  EXPECT_EQ(form.Lgs->text(), "条码   其他");  // blanks around a value are not read
  EXPECT_EQ(form.ImPortStr, "select a,b from goods where c='x'");
  // Delimiter item 3 shows EDelimiter and loads its text.
  EXPECT_EQ(form.cbDelimiter->currentIndex(), 3);
  EXPECT_FALSE(form.EDelimiter->isHidden());
  EXPECT_EQ(form.EDelimiter->text(), ";;");
  EXPECT_EQ(form.ELeftSign->text(), "[");
  EXPECT_EQ(form.ERightSign->text(), "]");
  EXPECT_EQ(form.Mtitle->text(), "盘点单");
  EXPECT_TRUE(form.cbwrap->isChecked());
  EXPECT_FALSE(form.cbenter->isChecked());
  EXPECT_TRUE(form.cbbarcode->isChecked());
  EXPECT_FALSE(form.Ebarcodelen->isHidden());
  EXPECT_EQ(form.Ebarcodelen->value(), 6);
  EXPECT_TRUE(form.cbother->isChecked());
  EXPECT_FALSE(form.eother->isHidden());
  EXPECT_EQ(form.eother->text(), "12'A");
  EXPECT_EQ(form.Eotherlen->value(), 0);   // no integer
  EXPECT_FALSE(form.cbinfo->isChecked());  // only "1" ticks
  EXPECT_TRUE(form.Einfolen->isHidden());
  EXPECT_EQ(form.Einfolen->value(), 3);  // widths load whether or not their box is ticked
  EXPECT_EQ(form.eMaxConnections->text(), "64");
  EXPECT_EQ(form.Ehttpport->text(), "8080");
  EXPECT_EQ(form.Ehttpsport->text(), "8443");

  // The delimiter text is loaded only for the fourth item.
  f.WriteString("outputformat", "DelimiterIndex", "1");
  // A second form reads the file again, now with delimiter index 1.
  TFFormSet second;
  EXPECT_EQ(second.cbDelimiter->currentText(), "Tab");
  EXPECT_TRUE(second.EDelimiter->isHidden());
  EXPECT_EQ(second.EDelimiter->text(), "");
}

// Only the exact text "1" ticks the box; "-1", "2", "yes" and an empty value leave it unticked.
TEST_F(FormSet, OnlyCloudOfOneTurnsSynchronisationOn) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"-1", false}, {"0", false}, {"2", false}, {"yes", false}, {"", false}};
  for (const auto& c : cases) {
    ini().WriteString("outputformat", "Cloud", c.value);
    TFFormSet form;
    EXPECT_EQ(form.CBcloud->isChecked(), c.on) << c.value;
  }
}

// The custom text "|x|" is typed in for every index, but only index 3 writes it; the others write
// their fixed character.
TEST_F(FormSet, DelimiterWrittenByOk) {
  const struct {
    int index;
    const char* line;
  } cases[] = {
      {0, "Delimiter=,\r\n"}, {1, "Delimiter= \r\n"}, {2, "Delimiter=?\r\n"}, {3, "Delimiter=|x|\r\n"}};
  for (const auto& c : cases) {
    TFFormSet form;
    form.cbDelimiter->setCurrentIndex(c.index);
    // EDelimiter is visible only for the fourth item.
    EXPECT_EQ(form.EDelimiter->isHidden(), c.index != 3);
    form.EDelimiter->setText("|x|");
    form.scGPButton32Click();
    EXPECT_EQ(ini().ReadString("outputformat", "DelimiterIndex"), std::to_string(c.index));
    // Searching for CRLF before the key matches the whole key name, so a key that only ends in
    // "Delimiter" cannot pass.
    EXPECT_NE(ReadFile(Ini()).find(std::string("\r\n") + c.line), std::string::npos) << c.index;
  }
}

TEST_F(FormSet, FolderChoiceWritesSavePathAtOnceAndStorePathOnOk) {
  const QString picked = QString::fromStdString(exe.path() + "导出");
  QString caption;
  // Replaces the folder dialog: it records the caption and returns a fixed folder.
  TFFormSet::SetFolderBrowserForTesting([&](QWidget*, const QString& c) {
    caption = c;
    return picked;
  });
  TFFormSet form;
  form.scGPButton1->click();
  EXPECT_EQ(caption, "选择目录 ");
  // A "/" is added to the chosen folder.
  EXPECT_EQ(form.Estorepath->text(), picked + "/");
  // The folder button writes SavePath at once; StorePath is written only when OK is clicked.
  EXPECT_EQ(ini().ReadString("outputformat", "SavePath"), (picked + "/").toStdString());
  EXPECT_FALSE(ini().ValueExists("outputformat", "StorePath"));
  form.scGPButton32->click();
  EXPECT_EQ(ini().ReadString("outputformat", "StorePath"), (picked + "/").toStdString());

  // Cancelled: nothing changes.
  TFFormSet::SetFolderBrowserForTesting([](QWidget*, const QString&) { return QString(); });
  // An empty return from the browser counts as a cancel and leaves the text as it was.
  form.Estorepath->setText("kept");
  form.scGPButton1->click();
  EXPECT_EQ(form.Estorepath->text(), "kept");
}

TEST_F(FormSet, CheckBoxesWriteOnMouseReleaseOnly) {
  // The form is shown and exposed so that real key and mouse events reach the check boxes.
  TFFormSet form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  // The keyboard toggles the box but writes nothing.
  form.CBcloud->setFocus();
  QTest::keyClick(form.CBcloud, Qt::Key_Space);
  EXPECT_TRUE(form.CBcloud->isChecked());
  EXPECT_FALSE(ini().ValueExists("QvSys", "Cloud"));

  // A mouse release writes the state into QvSys, "-1" ticked and "0" unticked; loading reads "1"
  // from outputformat instead.
  QTest::mouseClick(form.CBcloud, Qt::LeftButton);  // now unticked
  EXPECT_EQ(ini().ReadString("QvSys", "Cloud"), "0");
  QTest::mouseClick(form.CBcloud, Qt::LeftButton);
  EXPECT_EQ(ini().ReadString("QvSys", "Cloud"), "-1");
  // CheckBox1 writes the state of CBcloud, not its own.
  form.CBcloud->setChecked(false);
  QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
  EXPECT_TRUE(form.CheckBox1->isChecked());
  EXPECT_EQ(ini().ReadString("QvSys", "Cloud"), "0");
  EXPECT_FALSE(ini().ValueExists("outputformat", "Cloud"));

  // Autostart: on with its message, off with its message, then off again without one.
  QTest::mouseClick(form.CheckBox_runself, Qt::LeftButton);
  EXPECT_EQ(ini().ReadString("QvSys", "runself"), "1");
  QTest::mouseClick(form.CheckBox_runself, Qt::LeftButton);
  EXPECT_EQ(ini().ReadString("QvSys", "runself"), "0");
  // Called directly while the box is already off, the handler writes again but shows no third
  // message.
  form.CheckBox_runselfMouseUp();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "本服务端程序设置为自启动成功！");
  EXPECT_EQ(boxes[0].title, AppTitle());
  EXPECT_EQ(boxes[1].text, "取消自启动成功！");
}

TEST_F(FormSet, SyncInitialisationClearsTheMarks) {
  OpenDataModule(true);
  // A non-empty mark is set first, so the button has something to clear.
  DataMdl->UQyVx.SetSQL("update SyncTime set LastSyncTime = '1700000000000'");
  DataMdl->UQyVx.ExecSQL();
  TFFormSet form;
  form.scGPButton2->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "完成");
  DataMdl->UQyVx.SetSQL("select count(*) as n from SyncTime where LastSyncTime <> ''");
  DataMdl->UQyVx.Open();
  EXPECT_EQ(DataMdl->UQyVx.FieldByName("n").AsInt64(), 0);

  // Already empty: "完成" again.
  form.scGPButton2->click();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, "完成");
}

// With no SyncTime table, the failure is shown as an Error dialog and "完成" is not shown.
TEST_F(FormSet, SyncInitialisationErrorIsShownWithoutDone) {
  OpenDataModule(false);  // no SyncTime table
  TFFormSet form;
  form.scGPButton2Click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, DialogKind::Error);
  EXPECT_NE(boxes[0].text, "完成");
}
