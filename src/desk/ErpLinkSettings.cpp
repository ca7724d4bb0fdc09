/*
 * Reads and writes the SQL section of an INI file that holds the link to an SQL Server database,
 * and builds a connection string from those settings. The password is stored through ProtectText
 * and read back through UnprotectText. A stored value that does not unprotect is taken as it
 * stands.
 */
#include "desk/ErpLinkSettings.h"

#include <stdexcept>

#include "platform/DataProtection.h"
#include "platform/IniFile.h"

ErpLinkSettings ReadErpLinkSettings(const std::string& iniPath) {
  IniFile ini(iniPath);
  ErpLinkSettings s;
  s.sql = ini.ReadString("SQL", "SQLstr", "");
  // Keys missing from the file keep the defaults of ErpLinkSettings; SQLstr defaults to empty.
  s.server = ini.ReadString("SQL", "ServerIp", s.server);
  s.port = ini.ReadString("SQL", "port", s.port);
  s.database = ini.ReadString("SQL", "database", s.database);
  s.user = ini.ReadString("SQL", "username", s.user);
  const std::string stored = ini.ReadString("SQL", "password", "");
  if (!stored.empty()) {
    auto clear = UnprotectText(stored);
    s.password = clear ? *clear : stored;
  }
  return s;
}

std::string ProtectErpPassword(const std::string& password) {
  // An empty password is written as an empty entry, which ReadErpLinkSettings then skips.
  return password.empty() ? "" : ProtectText(password);
}

void WriteErpLinkSettings(const std::string& iniPath, const ErpLinkSettings& s,
                          const std::string& storedPassword) {
  IniFile ini(iniPath);
  // Writing stops at the first key that fails and throws with the file's path; SQLstr is never
  // written here.
  if (!ini.WriteString("SQL", "ServerIp", s.server) || !ini.WriteString("SQL", "port", s.port) ||
      !ini.WriteString("SQL", "database", s.database) || !ini.WriteString("SQL", "username", s.user) ||
      !ini.WriteString("SQL", "password", storedPassword))
    throw std::runtime_error("无法写入 " + iniPath);
}

std::string QuoteConnectionValue(const std::string& value) {
  // A value is quoted when it holds ;, = or a quote, or starts or ends with a space or tab: a;b
  // becomes "a;b", and x"y becomes "x""y".
  const bool plain = value.find_first_of(";=\"'") == std::string::npos &&
                     (value.empty() || (value.front() != ' ' && value.front() != '\t' &&
                                        value.back() != ' ' && value.back() != '\t'));
  if (plain) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string ErpConnectionString(const ErpLinkSettings& s) {
  return "Provider Name=SQL Server;User ID=" + QuoteConnectionValue(s.user) +
         ";Password=" + QuoteConnectionValue(s.password) + ";Data Source=" + QuoteConnectionValue(s.server) +
         ";Port=" + QuoteConnectionValue(s.port) + ";Initial Catalog=" + QuoteConnectionValue(s.database) +
         ";Login Prompt=False";
}
