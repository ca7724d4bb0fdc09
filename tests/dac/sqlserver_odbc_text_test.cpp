// The ODBC text of "SQL Server" connection strings, and the registry making such a connection.
#include <gtest/gtest.h>

#include <string>

#include "dac/Dac.h"
#include "dac/OdbcProvider.h"

namespace {

// One case per connection string: the driver name passed in and the exact ODBC text expected.
struct TextCase {
  const char* connectionString;
  const char* driver;
  const char* odbcText;  // nullptr: refused
};

// Without a port the text gets 1433. "host,port" splits off the port, overrides a Port key and
// trims spaces. A named instance (with a backslash) gets no Port line, even when one is given.
// Values with ';', '=', '}' or edge spaces are braced with '}' doubled, and quoted input values
// lose their quotes. The Driver key in the input is ignored. Windows authentication, missing
// credentials and non-numeric ports are refused.
const TextCase kTexts[] = {
    {"Provider Name=SQL Server;Server=db1;Database=erp;User ID=sa;Password=pw", "FreeTDS",
     "Driver=FreeTDS;Server=db1;Port=1433;Database=erp;UID=sa;PWD=pw;TDS_Version=7.4;"
     "ClientCharset=UTF-8"},
    {"Server=db1,1500;Initial Catalog=erp;User ID=sa;Password=pw", "FreeTDS",
     "Driver=FreeTDS;Server=db1;Port=1500;Database=erp;UID=sa;PWD=pw;TDS_Version=7.4;"
     "ClientCharset=UTF-8"},
    {"Server= db1 , 1500 ;Port=9;User ID=sa;Password=", "FreeTDS",
     "Driver=FreeTDS;Server=db1;Port=1500;UID=sa;PWD=;TDS_Version=7.4;ClientCharset=UTF-8"},
    {"Server=db1\\SQLEXPRESS;Port=1433;Database=erp;User ID=sa;Password=pw", "FreeTDS",
     "Driver=FreeTDS;Server=db1\\SQLEXPRESS;Database=erp;UID=sa;PWD=pw;TDS_Version=7.4;"
     "ClientCharset=UTF-8"},
    {"Server=10.0.0.5;Port=2433;Database=erp;User ID=sa;Password=\"a;b=c}d\"", "PostgreSQL Unicode",
     "Driver=PostgreSQL Unicode;Server=10.0.0.5;Port=2433;Database=erp;UID=sa;PWD={a;b=c}}d};"
     "TDS_Version=7.4;ClientCharset=UTF-8"},
    {"Server=db1;Database={x}};User ID=u;Password='it''s'", "FreeTDS",
     "Driver=FreeTDS;Server=db1;Port=1433;Database={{x}}}}};UID=u;PWD=it's;TDS_Version=7.4;"
     "ClientCharset=UTF-8"},
    {"Server=db1;User ID=sa;Password=\" p@ss \"", "FreeTDS",
     "Driver=FreeTDS;Server=db1;Port=1433;UID=sa;PWD={ p@ss };TDS_Version=7.4;ClientCharset=UTF-8"},
    {"Server=db1;Database=erp;Integrated Security=SSPI", "FreeTDS", nullptr},
    {"Server=db1;Database=erp;User ID=sa;Password=pw;Trusted_Connection=yes", "FreeTDS", nullptr},
    {"Server=db1;Database=erp", "FreeTDS", nullptr},
    {"Server=db1;Port=1433;Driver=x;User ID=sa;Password=pw", "FreeTDS",
     "Driver=FreeTDS;Server=db1;Port=1433;UID=sa;PWD=pw;TDS_Version=7.4;ClientCharset=UTF-8"},
    {"Server=db1;Port=1433x;User ID=sa;Password=pw", "FreeTDS", nullptr},
    {"Server=db1,x;User ID=sa;Password=pw", "FreeTDS", nullptr},
};

// The try/catch turns an unexpected throw into a failure for that row alone, so the remaining rows
// still run.
TEST(SqlServerOdbcText, ATableOfConnectionStrings) {
  for (const auto& t : kTexts) {
    const dac::ConnectionString cs(t.connectionString);
    if (!t.odbcText) {
      EXPECT_THROW(dac::SqlServerOdbcConnectionText(cs, t.driver), dac::DacError) << t.connectionString;
      continue;
    }
    try {
      EXPECT_EQ(dac::SqlServerOdbcConnectionText(cs, t.driver), t.odbcText) << t.connectionString;
    } catch (const dac::DacError& e) {
      ADD_FAILURE() << t.connectionString << ": " << e.what();
    }
  }
}

// The message must name Windows authentication, so the reason for the refusal is clear.
TEST(SqlServerOdbcText, WindowsAuthenticationFailsClearlyAndTheRegistryKnowsTheProvider) {
  try {
    dac::SqlServerOdbcConnectionText(dac::ConnectionString("Server=db1;Integrated Security=true"), "FreeTDS");
    FAIL();
  } catch (const dac::DacError& e) {
    EXPECT_NE(std::string(e.what()).find("Windows authentication"), std::string::npos) << e.what();
  }
  // Made by the registry without touching the network; the driver is the setting's.
  dac::SetSqlServerOdbcDriver("");
  EXPECT_EQ(dac::SqlServerOdbcDriver(), "FreeTDS");
  // The provider name matches without case and reports its canonical spelling. The connection is
  // built without connecting, yet the refused Integrated Security text throws already at creation.
  auto c = dac::CreateConnection("Provider Name=sql server;Server=127.0.0.1;User ID=sa;Password=pw");
  EXPECT_EQ(c->ProviderName(), "SQL Server");
  EXPECT_FALSE(c->Connected());
  EXPECT_THROW(dac::CreateConnection("Provider Name=SQL Server;Server=127.0.0.1;Integrated Security=SSPI"),
               dac::DacError);
}

// A missing or non-numeric Connection Timeout gives the default 15 seconds.
TEST(SqlServerOdbcText, ConnectionTimeout) {
  EXPECT_EQ(dac::ConnectionTimeoutSeconds(dac::ConnectionString("Server=a")), 15u);
  EXPECT_EQ(dac::ConnectionTimeoutSeconds(dac::ConnectionString("Server=a;Connection Timeout=3")), 3u);
  EXPECT_EQ(dac::ConnectionTimeoutSeconds(dac::ConnectionString("Server=a;Connection Timeout=x")), 15u);
}

}  // namespace
