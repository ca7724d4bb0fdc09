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

// Writes the five connection keys (not SQLstr), the password protected. Throws std::runtime_error.
void WriteErpLinkSettings(const std::string& iniPath, const ErpLinkSettings& s);
