// The ERP database's connection settings in QvSys.ini, section "SQL": read by the goods import and the
// ERP link settings form, written by the import after a run. The password is kept in protected form; a
// value that does not unprotect is the clear password an older installation wrote.
#pragma once

#include <string>

struct ErpLinkSettings {
  std::string sql;  // SQLstr: the SELECT run against the ERP database
  std::string server = "127.0.0.1";
  std::string port = "1433";
  std::string database;
  std::string user = "sa";
  std::string password;  // clear
};

ErpLinkSettings ReadErpLinkSettings(const std::string& iniPath);

// The password's stored form: protected, an empty password empty. Throws std::runtime_error.
std::string ProtectErpPassword(const std::string& password);

// Writes the five connection keys (not SQLstr) with the password's stored form. Throws std::runtime_error.
void WriteErpLinkSettings(const std::string& iniPath, const ErpLinkSettings& s,
                          const std::string& storedPassword);

// The SQL Server connection string of the settings, each value quoted when the string's syntax needs it.
std::string ErpConnectionString(const ErpLinkSettings& s);

// A connection-string value: as it is, or in double quotes (a quote inside doubled) when it holds ';',
// '=', a quote or blanks at either end.
std::string QuoteConnectionValue(const std::string& value);
