// The ERP link settings form: start state, the reads of the SQL keys, 新增 and the radio buttons, 修改's
// report, and 保存 and 删除 storing nothing; opened from the settings form's 编辑软件连接.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "core/ProgramState.h"
#include "dac/Dac.h"
#include "desk/ErpLinkSettings.h"
#include "desk/ULinkErpSet.h"
#include "platform/DataProtection.h"
#include "platform/IniFile.h"
#include "shell/Dialogs.h"

namespace {

// Fixture that points the user's config folder and ExeDir at a temporary folder, so QvSys.ini and
// anything looked up under the config folder stay inside it. Every dialog is answered yes and its
// text is kept in boxes, so a test can compare the exact messages.
class LinkErpSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is set before any settings are read, so lookups under the user's config folder resolve
    // inside the temporary folder.
    setenv("XDG_CONFIG_HOME", (dir.path() + "config").c_str(), 1);
    ExeDir = dir.path();
    // The handler returns true for every request, so any question the form asks counts as
    // accepted.
    SetDialogHandlerForTesting([this](const DialogRequest& r) {
      boxes.push_back(r.text.toStdString());
      return true;
    });
  }
  // The dialog handler is cleared so later tests get the normal dialogs back; ExeDir and the
  // variable are reset as well.
  void TearDown() override {
    SetDialogHandlerForTesting({});
    ExeDir.clear();
    unsetenv("XDG_CONFIG_HOME");
  }
  qvtest::TempDir dir;
  std::vector<std::string> boxes;
};

}  // namespace

// With no QvSys.ini the defaults come back. A password stored as plain text, not through
// ProtectErpPassword, is returned exactly as it stands.
TEST_F(LinkErpSetTest, SettingsReadWithDefaultsAndAnOlderClearPassword) {
  ErpLinkSettings d = ReadErpLinkSettings(dir.file("QvSys.ini"));
  EXPECT_EQ(d.server, "127.0.0.1");
  EXPECT_EQ(d.port, "1433");
  EXPECT_EQ(d.database, "");
  EXPECT_EQ(d.user, "sa");
  EXPECT_EQ(d.password, "");

  IniFile ini(dir.file("QvSys.ini"));
  ini.WriteString("SQL", "password", "clear;pw");
  ini.WriteString("SQL", "SQLstr", "select * from goods");
  EXPECT_EQ(ReadErpLinkSettings(dir.file("QvSys.ini")).password, "clear;pw");

  d.password = "a;b=c";
  d.database = "erp";
  // WriteErpLinkSettings stores the protected text it is given. The raw key must not contain the
  // password, yet UnprotectText recovers it.
  WriteErpLinkSettings(dir.file("QvSys.ini"), d, ProtectErpPassword(d.password));
  const std::string stored = ini.ReadString("SQL", "password");
  EXPECT_EQ(stored.find("a;b=c"), std::string::npos);
  EXPECT_EQ(UnprotectText(stored), std::optional<std::string>("a;b=c"));
  const ErpLinkSettings back = ReadErpLinkSettings(dir.file("QvSys.ini"));
  EXPECT_EQ(back.password, "a;b=c");
  EXPECT_EQ(back.database, "erp");
  // d was read before SQLstr was written by hand, yet back.sql holds that text, so the write
  // leaves the SQLstr key as it was.
  EXPECT_EQ(back.sql, "select * from goods");

  d.password = "";
  WriteErpLinkSettings(dir.file("QvSys.ini"), d, ProtectErpPassword(d.password));
  // The default "x" is not returned, so the key exists and holds an empty value rather than being
  // removed.
  EXPECT_EQ(ini.ReadString("SQL", "password", "x"), "");

  // Values that would break the string are quoted, and read back as typed.
  d.password = "a;b=c\"d";
  d.user = " sa";
  // ErpConnectionString quotes values for the connection-string parser. The semicolon, equals sign
  // and quote in the password, and the leading blank in the user, come back unchanged.
  const dac::ConnectionString cs(ErpConnectionString(d));
  EXPECT_EQ(cs.Provider(), "SQL Server");
  EXPECT_EQ(cs.Get("Password"), "a;b=c\"d");
  EXPECT_EQ(cs.Get("User ID"), " sa");
  EXPECT_EQ(cs.Get("Initial Catalog"), "erp");
  EXPECT_EQ(cs.Get("Login Prompt"), "False");
  EXPECT_EQ(QuoteConnectionValue("plain"), "plain");
}

TEST_F(LinkErpSetTest, ButtonsAndRadioButtons) {
  // The form reads ServerIp from QvSys.ini when it is built; port and user show the defaults
  // because they were never written.
  IniFile(dir.file("QvSys.ini")).WriteString("SQL", "ServerIp", "10.0.0.5");
  TFLinkErpSet form;
  form.show();
  EXPECT_EQ(form.serverip->text(), "10.0.0.5");
  EXPECT_EQ(form.port->text(), "1433");
  EXPECT_EQ(form.username->text(), "sa");
  EXPECT_EQ(form.ERPSelect->count(), 1);
  EXPECT_EQ(form.ERPSelect->currentText(), "选择商业管理软件");
  EXPECT_EQ(form.password->echoMode(), QLineEdit::Password);
  // When the form opens, every edit and radio button is disabled until 新增 is pressed.
  for (QWidget* w : std::initializer_list<QWidget*>{form.EErpName, form.serverip, form.port, form.database,
                                                    form.username, form.password, form.MSql,
                                                    form.RBmssqlserver, form.RBSqlite, form.RBMySql})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_FALSE(form.RBmssqlserver->isChecked() || form.RBSqlite->isChecked() || form.RBMySql->isChecked());

  // With no radio button checked, 修改 only reports that in one box and enables nothing.
  QTest::mouseClick(form.scGPButton3, Qt::LeftButton);  // 修改 with none checked
  EXPECT_EQ(boxes, std::vector<std::string>{"未选中任何RadioButton"});
  EXPECT_FALSE(form.serverip->isEnabled());

  QTest::mouseClick(form.scGPButton1, Qt::LeftButton);  // 新增
  EXPECT_TRUE(form.RBSqlite->isEnabled());
  EXPECT_TRUE(form.port->isEnabled());
  // Choosing Sqlite disables port and user name, while the other edits stay enabled.
  QTest::mouseClick(form.RBSqlite, Qt::LeftButton);
  EXPECT_TRUE(form.RBSqlite->isChecked());
  EXPECT_FALSE(form.port->isEnabled());
  EXPECT_FALSE(form.username->isEnabled());
  EXPECT_TRUE(form.serverip->isEnabled() && form.database->isEnabled() && form.password->isEnabled() &&
              form.MSql->isEnabled() && form.EErpName->isEnabled());
  boxes.clear();
  QTest::mouseClick(form.scGPButton3, Qt::LeftButton);
  EXPECT_EQ(boxes, std::vector<std::string>{"选中的RadioButton是：Sqlite，名称：2"});
  // Choosing MySql turns port and user name back on.
  QTest::mouseClick(form.RBMySql, Qt::LeftButton);
  EXPECT_TRUE(form.port->isEnabled() && form.username->isEnabled());

  // 保存 and 删除 store nothing.
  const std::string before = qvtest::ReadFile(dir.file("QvSys.ini"));
  // An edited field gives 保存 something to write, so an unchanged file shows that nothing was
  // stored.
  form.serverip->setText("changed");
  QTest::mouseClick(form.scGPButton4, Qt::LeftButton);
  QTest::mouseClick(form.scGPButton2, Qt::LeftButton);
  EXPECT_EQ(qvtest::ReadFile(dir.file("QvSys.ini")), before);
}

// ShowLinkErpSet runs the form modally. The checks therefore run from a zero-delay timer that
// fires inside the modal loop, and closing the form hands control back so the pointer can be
// checked.
TEST_F(LinkErpSetTest, OpensModallyAndClearsItsPointer) {
  QTimer::singleShot(0, [] {
    ASSERT_NE(FLinkErpSet, nullptr);
    EXPECT_EQ(FLinkErpSet->LabTitle->text(), "Erp软件连接设置");
    FLinkErpSet->btnCloseClick();
  });
  ShowLinkErpSet(nullptr);
  EXPECT_EQ(FLinkErpSet, nullptr);
}
