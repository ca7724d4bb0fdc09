// The ODBC class of the data-access layer (unixODBC), made from an ODBC connection text, and the "SQL
// Server" provider on it through FreeTDS.
//
// Texts travel as UTF-16 (SQL_C_WCHAR) in both directions, so the driver's locale plays no part. Execute()
// sends a text without parameters untouched (every result set and count, SQLMoreResults); with ":Name"
// parameters the text is cut into its statements, each prepared with the values bound. A connection the
// driver reports lost (SQLSTATE 08xxx) is closed, so the next Open reconnects.
// The statement time limit is each statement's SQL_ATTR_QUERY_TIMEOUT; CancelStatement() is SQLCancel.
//
// Field types by the column's ODBC type (unsigned in brackets):
//
// | ODBC                                   | field type (size)                                |
// |----------------------------------------|--------------------------------------------------|
// | TINYINT / SMALLINT / INTEGER / BIGINT  | ftShortint (ftByte) / ftSmallint (ftWord) /      |
// |                                        | ftInteger (ftLongWord) / ftLargeint              |
// | DECIMAL, NUMERIC (p,s)                 | ftBCD (size s, precision p) when p <= 14 and     |
// |                                        | s <= 4, else ftFMTBcd; money types ftCurrency    |
// | REAL, FLOAT, DOUBLE                    | ftFloat                                          |
// | BIT                                    | ftBoolean                                        |
// | DATE / TIME / TIMESTAMP                | ftDate / ftTime / ftDateTime                     |
// | BINARY, VARBINARY, LONGVARBINARY       | ftBlob                                           |
// | GUID                                   | ftGuid (38)                                      |
// | (W)CHAR(n) / (W)VARCHAR(n)             | ftFixedWideChar (n) / ftWideString (n)           |
// | (W)LONGVARCHAR, VARCHAR beyond 8000    | ftWideMemo                                       |
#pragma once

#include <memory>
#include <string>

#include "dac/Dac.h"

namespace dac {

// A connection on the ODBC connection text odbcText (for SQLDriverConnect). providerName is what
// ProviderName() answers; loginTimeoutSeconds bounds the login (0: the driver's own wait).
std::unique_ptr<Connection> CreateOdbcConnection(const std::string& odbcText,
                                                 const std::string& providerName = "ODBC",
                                                 unsigned loginTimeoutSeconds = 15);

// The login time-out of a connection string's "Connection Timeout" (seconds), 15 when it is absent or no
// number.
unsigned ConnectionTimeoutSeconds(const ConnectionString& connectionString);

// The ODBC text of a "SQL Server" connection string: Server ("host", "host,port" or "host\instance"),
// Port (1433), Database or Initial Catalog, User ID, Password, as
// "Driver=<driver>;Server=..;Port=..;Database=..;UID=..;PWD=..;TDS_Version=7.4;ClientCharset=UTF-8", a value
// holding one of []{}(),;?*=!@ or outer blanks in braces with "}" doubled. A port that is no number, and
// Windows authentication (Integrated Security, Trusted_Connection, or no User ID), throw DacError.
std::string SqlServerOdbcConnectionText(const ConnectionString& connectionString, const std::string& driver);

// The ODBC driver of "SQL Server" connections (QvDeploy.ini [Odbc] SqlServerDriver), "FreeTDS" by default.
void SetSqlServerOdbcDriver(const std::string& driver);
std::string SqlServerOdbcDriver();

// The factory registered for "SQL Server"; Connection Timeout (15 s) is the login time-out.
std::unique_ptr<Connection> CreateSqlServerConnection(const ConnectionString& connectionString);

}  // namespace dac
