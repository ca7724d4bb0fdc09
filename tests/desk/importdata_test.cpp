// 数据库导入: the ERP goods replace the local goods in one transaction, the connection keys are written
// after the commit, and every failure keeps the former goods and keys. The ERP side here is a SQLite file
// through the same data-access layer; the form shows the keys with their defaults.
#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "TestSupport.h"
#include "core/ProgramState.h"
#include "dac/OdbcProvider.h"
#include "desk/UImportData.h"
#include "platform/DataProtection.h"
#include "platform/IniFile.h"
#include "shell/Unitmain.h"

using qvtest::ExecSql;
using qvtest::QueryRows;

namespace {

// The local side is a schema database holding two former goods; the ERP side is a SQLite file
// reached by the same kind of connection string; port and user are left unset, and the first test
// sees 1433 and sa written for them.
class ImportDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (dir.path() + "config").c_str(), 1);
    qvtest::CreateSchemaDatabase(dir.file("QvInOut.db"));
    local = dac::CreateConnection(TForm_main::LocalConnectionString(dir.file("QvInOut.db")));
    local->Open();
    ExecSql(local.get(), "insert into Goods (PluCode, BarCode) values ('OLD1','1'), ('OLD2','2')");
    erpString = "Provider Name=SQLite;Database=" + dir.file("erp.db");
    qvtest::WriteFile(dir.file("erp.db"), "");  // an empty file is an empty database
    auto erp = dac::CreateConnection(erpString);
    erp->Open();
    ExecSql(erp.get(),
            "create table erpgoods (plucode TEXT, BarCode TEXT, PluName TEXT, Spec TEXT, Unit TEXT, "
            "price NUMERIC, GCount NUMERIC)");
    for (int i = 1; i <= 25; ++i)
      ExecSql(erp.get(), "insert into erpgoods values ('E" + std::to_string(i) + "', '69000000000" +
                             std::to_string(10 + i) + "', '商品" + std::to_string(i) + "', 'g', '个', " +
                             (i == 3 ? std::string("NULL") : std::to_string(i) + ".5") + ", " +
                             std::to_string(i) + ")");
    settings.server = "erp-host";
    settings.database = "erp";
    settings.password = "a;b=c";
    IniFile(dir.file("QvSys.ini")).WriteString("SQL", "ServerIp", "before");
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  // Clears the recorded progress and runs the import, keeping each (done, total) pair the callback
  // reports.
  ErpImportResult Run(const std::string& sql) {
    progress.clear();
    return ImportErpGoods(erpString, sql, settings, *local, dir.file("QvSys.ini"),
                          [this](size_t done, size_t total) { progress.emplace_back(done, total); });
  }
  std::vector<std::string> Goods() { return QueryRows(local.get(), "select PluCode from Goods order by id"); }

  qvtest::TempDir dir;
  std::unique_ptr<dac::Connection> local;
  std::string erpString;
  ErpLinkSettings settings;
  std::vector<std::pair<size_t, size_t>> progress;
};

}  // namespace

TEST_F(ImportDataTest, ErpRowsReplaceTheGoodsAndTheKeysAreWritten) {
  const ErpImportResult r = Run("select * from erpgoods order by rowid");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.rows, 25u);
  // The last report is (25, 25), the count of imported rows out of the total.
  EXPECT_EQ(progress.back(), (std::pair<size_t, size_t>(25, 25)));
  const auto rows = QueryRows(local.get(),
                              "select PluCode,BarCode,PluName,Spec,Unit,ifnull(JPrice,'NULL'),Price,GCount,"
                              "ifnull(lrtime,'NULL') from Goods order by id");
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0], "E1|6900000000011|商品1|g|个|NULL|1.5|1|NULL");
  EXPECT_EQ(rows[2], "E3|6900000000013|商品3|g|个|NULL||3|NULL");  // an empty price stays empty
  IniFile ini(dir.file("QvSys.ini"));
  EXPECT_EQ(ini.ReadString("SQL", "ServerIp"), "erp-host");
  EXPECT_EQ(ini.ReadString("SQL", "port"), "1433");
  EXPECT_EQ(ini.ReadString("SQL", "database"), "erp");
  EXPECT_EQ(ini.ReadString("SQL", "username"), "sa");
  const std::string stored = ini.ReadString("SQL", "password");
  EXPECT_EQ(stored.find("a;b=c"), std::string::npos);
  EXPECT_EQ(UnprotectText(stored), std::optional<std::string>("a;b=c"));
}

TEST_F(ImportDataTest, FailuresKeepTheGoodsAndTheKeys) {
  ExecSql(local.get(),
          "create trigger refuse before insert on Goods when new.PluCode = 'E13' "
          "begin select raise(abort, 'refused E13'); end");
  const struct {
    const char* sql;
    const char* error;  // part of the text
  } cases[] = {
      {"", "doesn't return rows"},
      {"select nosuch from erpgoods", "nosuch"},
      {"select plucode, BarCode, PluName, Spec, Unit, price from erpgoods", "Field 'GCount' not found"},
      {"select * from erpgoods order by rowid", "refused E13"},
  };
  // Every case compares against the same file text, so no failure may write any key.
  const std::string iniBefore = qvtest::ReadFile(dir.file("QvSys.ini"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const ErpImportResult r = Run(c.sql);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    EXPECT_EQ(Goods(), (std::vector<std::string>{"OLD1", "OLD2"}));
    EXPECT_EQ(qvtest::ReadFile(dir.file("QvSys.ini")), iniBefore);
    EXPECT_FALSE(local->InTransaction());
  }
  // No event loop ran in the transaction: progress came every 100 rows only, so none before row 13.
  EXPECT_TRUE(progress.empty());
}

TEST_F(ImportDataTest, FormShowsTheKeysWithDefaults) {
  ExeDir = dir.path() + "empty/";
  {
    TImportData form;
    form.show();
    EXPECT_EQ(form.serverip->text(), "127.0.0.1");
    EXPECT_EQ(form.port->text(), "1433");
    EXPECT_EQ(form.database->text(), "");
    EXPECT_EQ(form.username->text(), "sa");
    EXPECT_EQ(form.password->text(), "");
    EXPECT_EQ(form.password->echoMode(), QLineEdit::Password);
  }
  ExeDir = dir.path();
  // A clear password in the file is shown unchanged, and SQLstr becomes the form's ImPortStr.
  IniFile(dir.file("QvSys.ini")).WriteString("SQL", "password", "older-clear");
  IniFile(dir.file("QvSys.ini")).WriteString("SQL", "SQLstr", "select * from erpgoods");
  TImportData form;
  form.show();
  EXPECT_EQ(form.password->text(), "older-clear");
  EXPECT_EQ(form.ImPortStr, "select * from erpgoods");
  // Cleared so that later tests do not read keys from this test's directory.
  ExeDir.clear();
}

// Values containing ';', '=', a quote, or a leading or trailing blank are wrapped in double quotes
// with inner double quotes doubled; the ODBC text braces a value holding ';', a blank at either
// end, or a brace, doubling '}', so "x}y{" becomes "{x}}y{}" while "it's" passes unbraced.
TEST(ErpConnectionStringTest, ValuesThatWouldBreakTheStringAreQuotedAndReachOdbcBraced) {
  const struct {
    const char* value;
    const char* quoted;
    const char* odbc;  // as the SQL Server provider hands it to ODBC
  } cases[] = {
      {"plain", "plain", "plain"},
      {"", "", ""},
      {"a;b=c", "\"a;b=c\"", "{a;b=c}"},
      {"it's", "\"it's\"", "it's"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {" lead", "\" lead\"", "{ lead}"},
      {"trail ", "\"trail \"", "{trail }"},
      {"x}y{", "x}y{", "{x}}y{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(QuoteConnectionValue(c.value), c.quoted);
    ErpLinkSettings s;
    s.server = "db1";
    s.database = "erp";
    s.password = c.value;
    const dac::ConnectionString cs(ErpConnectionString(s));
    EXPECT_EQ(cs.Get("Password"), c.value);
    EXPECT_EQ(cs.Get("Initial Catalog"), "erp");
    const std::string odbc = dac::SqlServerOdbcConnectionText(cs, "FreeTDS");
    // The value must sit between ";PWD=" and ";TDS_Version=7.4;", showing that it neither ends the
    // PWD field early nor bleeds into the next key.
    EXPECT_NE(odbc.find(std::string(";PWD=") + c.odbc + ";TDS_Version=7.4;"), std::string::npos) << odbc;
  }
}
