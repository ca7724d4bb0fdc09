#include "desk/ErpLinkSettings.h"

#include <stdexcept>

#include "platform/DataProtection.h"
#include "platform/IniFile.h"

ErpLinkSettings ReadErpLinkSettings(const std::string& iniPath) {
  IniFile ini(iniPath);
  ErpLinkSettings s;
  s.sql = ini.ReadString("SQL", "SQLstr", "");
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

void WriteErpLinkSettings(const std::string& iniPath, const ErpLinkSettings& s) {
  const std::string protectedPassword = s.password.empty() ? "" : ProtectText(s.password);
  IniFile ini(iniPath);
  if (!ini.WriteString("SQL", "ServerIp", s.server) || !ini.WriteString("SQL", "port", s.port) ||
      !ini.WriteString("SQL", "database", s.database) || !ini.WriteString("SQL", "username", s.user) ||
      !ini.WriteString("SQL", "password", protectedPassword))
    throw std::runtime_error("cannot write " + iniPath);
}
