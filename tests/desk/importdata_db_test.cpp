// 数据库导入 against a real PostgreSQL server on loopback (the fixture's, a database and a login role of the
// test's own) through unixODBC, with PostgreSQL's ODBC driver put in as the "SQL Server" provider's driver
// by QvDeploy.ini [Odbc] SqlServerDriver: the goods replaced, the keys written, the password protected,
// every failure keeping goods and keys, and the ERP session closed when the import ends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <thread>

#include "DbServers.h"
#include "DeskTestFixture.h"
#include "core/ProgramState.h"
#include "dac/OdbcProvider.h"
#include "desk/UImportData.h"
#include "platform/DataProtection.h"
#include "platform/IniFile.h"

namespace {

// A role password the connection string and the ODBC text must both carry through.
const char* const kRolePassword = "pw;role=1}x\"y";

// A loopback port nothing listens on.
uint16_t ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 of a zeroed address lets the kernel pick a free loopback port; getsockname
  // reads it back, and after close nothing listens there.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// Uses the fixture's PostgreSQL database and the test ODBC driver, skipped when either is absent;
// ExeDir and XDG_CONFIG_HOME point into the temporary directory so QvDeploy.ini, QvSys.ini and the
// protected-text store belong to this test alone.
class ErpImportPostgres : public qvtest::DeskFixture {
 protected:
  void SetUp() override {
    DeskFixture::SetUp();
    driver = qvtest::UseTestOdbcDriver();
    if (erpDb.empty() || driver.empty()) GTEST_SKIP() << "test database servers not started";
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    ExeDir = dir.path();
    IniFile(dir.file("QvDeploy.ini")).WriteString("Odbc", "SqlServerDriver", driver);
    // Reads the just-written QvDeploy.ini, so the "SQL Server" provider uses the driver given
    // there; the first test checks this.
    LoadDeploySettings();

    // The role name follows the database name, so each test database gets its own role.
    role = "erp_" + erpDb.name();
    erp = dac::CreateConnection(erpDb.connectionString());
    erp->Open();
    // The password is placed in a SQL literal, which works because it contains no single quote;
    // the table has 25 rows with CHAR(20) barcodes padded by blanks and a NULL price for i = 3.
    qvtest::ExecSql(
        erp.get(),
        "create role " + role + " login password '" + kRolePassword +
            "';"
            "create table erpgoods (plucode varchar(20), BarCode char(20), PluName varchar(40), "
            "Spec varchar(10), Unit varchar(10), price numeric(10,2), GCount integer);"
            "insert into erpgoods select 'E' || i, '69000000000' || (10 + i), '商品' || i, 'g', '个', "
            "case when i = 3 then null else i + 0.5 end, i from generate_series(1, 25) i;"
            "grant select on erpgoods to " +
            role);
    // Two former goods that a successful import replaces and any failed one must leave untouched.
    Exec("insert into Goods (PluCode, BarCode) values ('OLD1','1'), ('OLD2','2')");

    const std::string cs = erpDb.connectionString();
    // The port is the text between ";Port=" and the next ';', e.g. "…;Port=5433;…" gives "5433".
    const size_t at = cs.find(";Port=") + 6;
    settings.server = "127.0.0.1";
    settings.port = cs.substr(at, cs.find(';', at) - at);
    settings.database = erpDb.name();
    settings.user = role;
    settings.password = kRolePassword;
    IniFile(dir.file("QvSys.ini")).WriteString("SQL", "SQLstr", "select * from erpgoods order by GCount");
  }
  // Dropping the role's objects and the role lets the next test create the role again; errors are
  // swallowed so TearDown still resets the driver, ExeDir and environment.
  void TearDown() override {
    if (erp) {
      try {
        qvtest::ExecSql(erp.get(), "drop owned by " + role + "; drop role " + role);
      } catch (...) {
      }
    }
    unsetenv("XDG_CONFIG_HOME");
    dac::SetSqlServerOdbcDriver("");
    ExeDir.clear();
    DeskFixture::TearDown();
  }

  // The import form with the settings in its edits and SQLstr as stored, imported by its button.
  void ImportByForm(const std::string& sql) {
    // SQLstr is written before the form is built so that the form reads this query; status,
    // progress and visibility are captured before the form is destroyed.
    IniFile(dir.file("QvSys.ini")).WriteString("SQL", "SQLstr", sql);
    TImportData form;
    form.show();
    form.serverip->setText(QString::fromStdString(settings.server));
    form.port->setText(QString::fromStdString(settings.port));
    form.database->setText(QString::fromStdString(settings.database));
    form.username->setText(QString::fromStdString(settings.user));
    form.password->setText(QString::fromStdString(settings.password));
    QTest::mouseClick(form.ImPortButton, Qt::LeftButton);
    status = form.StatusLabel->text();
    progressValue = form.ProgressBar1->value();
    stillShown = form.isVisible();
  }

  // Ordered by id, i.e. in insertion order.
  std::vector<std::string> Goods() { return Rows("select PluCode from Goods order by id"); }

  // The role's sessions on the server; a closed ODBC connection's backend ends right after the close.
  bool NoErpSession() {
    // The backend ends asynchronously after the ODBC close, so the session count is polled every
    // 20 ms for at most 10 seconds until it reaches 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      if (qvtest::QueryRows(erp.get(), "select count(*) from pg_stat_activity where usename = '" + role +
                                           "'") == std::vector<std::string>{"0"})
        return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  qvtest::PgTestDatabase erpDb;
  std::string driver, role;
  std::unique_ptr<dac::Connection> erp;
  ErpLinkSettings settings;
  QString status;
  int progressValue = -1;
  bool stillShown = false;
};

TEST_F(ErpImportPostgres, TwentyFiveRowsReplaceTheGoodsAndTheKeysAreWritten) {
  EXPECT_EQ(dac::SqlServerOdbcDriver(), driver);
  ImportByForm("select * from erpgoods order by GCount");
  EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
  EXPECT_EQ(status, "条数25");
  EXPECT_EQ(progressValue, 25);
  EXPECT_TRUE(stillShown);
  const auto rows = Rows(
      "select PluCode,'['||BarCode||']',PluName,Spec,Unit,ifnull(JPrice,'NULL'),Price,GCount,"
      "ifnull(lrtime,'NULL') from Goods order by id");
  ASSERT_EQ(rows.size(), 25u);
  // The CHAR(20) barcode loses its pad blanks; an empty price stays empty.
  EXPECT_EQ(rows[0], "E1|[6900000000011]|商品1|g|个|NULL|1.5|1|NULL");
  EXPECT_EQ(rows[2], "E3|[6900000000013]|商品3|g|个|NULL||3|NULL");
  EXPECT_EQ(rows[24], "E25|[6900000000035]|商品25|g|个|NULL|25.5|25|NULL");

  IniFile ini(dir.file("QvSys.ini"));
  EXPECT_EQ(ini.ReadString("SQL", "ServerIp"), "127.0.0.1");
  EXPECT_EQ(ini.ReadString("SQL", "port"), settings.port);
  EXPECT_EQ(ini.ReadString("SQL", "database"), settings.database);
  EXPECT_EQ(ini.ReadString("SQL", "username"), role);
  // The stored password must not contain the clear text, yet it must unprotect back to exactly the
  // password.
  const std::string stored = ini.ReadString("SQL", "password");
  EXPECT_EQ(stored.find("pw;role"), std::string::npos);
  EXPECT_EQ(UnprotectText(stored), std::optional<std::string>(kRolePassword));
  EXPECT_TRUE(NoErpSession());
}

// A clear password left in QvSys.ini is shown in the edit, used to connect, and then written back
// in protected form.
TEST_F(ErpImportPostgres, AnOlderClearPasswordIsUsedAndThenStoredProtected) {
  IniFile ini(dir.file("QvSys.ini"));
  ini.WriteString("SQL", "ServerIp", settings.server);
  ini.WriteString("SQL", "port", settings.port);
  ini.WriteString("SQL", "database", settings.database);
  ini.WriteString("SQL", "username", settings.user);
  ini.WriteString("SQL", "password", kRolePassword);
  TImportData form;
  form.show();
  EXPECT_EQ(form.password->text().toStdString(), kRolePassword);
  QTest::mouseClick(form.ImPortButton, Qt::LeftButton);
  EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
  EXPECT_EQ(Goods().size(), 25u);
  const std::string stored = ini.ReadString("SQL", "password");
  EXPECT_NE(stored, kRolePassword);
  EXPECT_EQ(UnprotectText(stored), std::optional<std::string>(kRolePassword));
}

TEST_F(ErpImportPostgres, EachFailureShowsItsErrorAndKeepsGoodsAndKeys) {
  // The trigger aborts at E13, after twelve rows are already inserted, so only a rollback can
  // leave OLD1 and OLD2 as the goods.
  Exec(
      "create trigger refuse before insert on Goods when new.PluCode = 'E13' "
      "begin select raise(abort, 'refused E13'); end");
  // A ServerIp already in the file means any written key would change the file's text.
  IniFile(dir.file("QvSys.ini")).WriteString("SQL", "ServerIp", "before");
  const std::string closedPort = std::to_string(ClosedPort());
  const struct {
    const char* what;
    std::string sql, password, port;
    const char* error;  // part of the text shown
  } cases[] = {
      {"empty SQLstr", "", kRolePassword, settings.port, ""},
      {"bad column", "select nosuch from erpgoods", kRolePassword, settings.port, "nosuch"},
      {"no GCount", "select plucode, BarCode, PluName, Spec, Unit, price from erpgoods", kRolePassword,
       settings.port, "Field 'GCount' not found"},
      {"wrong password", "select * from erpgoods", "Wr0ng;pw", settings.port,
       "password authentication failed"},
      {"closed port", "select * from erpgoods", kRolePassword, closedPort, "Connection refused"},
      {"refused halfway", "select * from erpgoods order by GCount", kRolePassword, settings.port,
       "refused E13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IniFile(dir.file("QvSys.ini")).WriteString("SQL", "SQLstr", c.sql);
    const std::string iniBefore = qvtest::ReadFile(dir.file("QvSys.ini"));
    boxes.clear();
    // ImportByForm puts these values into the form's edits, so each case tries its own password
    // and port.
    settings.password = c.password;
    settings.port = c.port;
    ImportByForm(c.sql);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, DialogKind::Error);
    const std::string shown = boxes[0].text.toStdString();
    EXPECT_FALSE(shown.empty());
    EXPECT_NE(shown.find(c.error), std::string::npos) << shown;
    // No case may show the password typed for it, e.g. "Wr0ng;pw", in the error text.
    EXPECT_EQ(shown.find(c.password), std::string::npos) << shown;
    EXPECT_TRUE(stillShown);
    EXPECT_EQ(Goods(), (std::vector<std::string>{"OLD1", "OLD2"}));
    EXPECT_EQ(qvtest::ReadFile(dir.file("QvSys.ini")), iniBefore);
    // Even a failure halfway must leave no open transaction on the local connection, and the ERP
    // session must still close.
    EXPECT_FALSE(connection->InTransaction());
    EXPECT_TRUE(NoErpSession());
  }
}

}  // namespace
