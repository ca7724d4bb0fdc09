/*
 * Holds the program-wide values that the main window and the request service share, and the two
 * name-keyed stores behind them. LockedStringCache lowers the ASCII capitals of each key and takes
 * its mutex around every call, so threads may use it at once. NamedConnectionList has no lock and
 * searches its pairs in order, comparing lowered names. LoadDeploySettings reads QvDeploy.ini from
 * ExeDir, which must be set first, and passes the same file on to LoadServiceSettings.
 */
#include "core/ProgramState.h"

#include "core/ServiceSettings.h"
#include "dac/OdbcProvider.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

std::string ExeDir;
std::string ApiBaseDir;
std::string ApiRootPath;
std::atomic<bool> NeedSignature{true};
LockedStringCache AppKeyCache;
LockedStringCache SqlFileCache;
NamedConnectionList NamedConnections;

namespace {
// Only A–Z change, so "AppKey" and "APPKEY" share one entry, while non-ASCII bytes compare
// exactly.
std::string CacheKey(const std::string& key) {
  std::string k = key;
  for (auto& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return k;
}
}  // namespace

bool LockedStringCache::Get(const std::string& key, std::string& value) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(CacheKey(key));
  if (it == map_.end()) return false;
  value = it->second;
  return true;
}

void LockedStringCache::Put(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  map_[CacheKey(key)] = value;
}

bool LockedStringCache::Add(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  // emplace leaves an existing entry untouched and then reports false in .second.
  return map_.emplace(CacheKey(key), value).second;
}

void LockedStringCache::Remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  map_.erase(CacheKey(key));
}

void LockedStringCache::Clear() {
  std::lock_guard lock(mutex_);
  map_.clear();
}

size_t LockedStringCache::Size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

namespace {
std::string Lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}
}  // namespace

// An existing name keeps its first spelling and takes the new string. Otherwise the pair is
// appended, so Items() keeps the order the names were set in.
void NamedConnectionList::Set(const std::string& name, const std::string& connectionString) {
  for (auto& [n, v] : items_)
    if (Lower(n) == Lower(name)) {
      v = connectionString;
      return;
    }
  items_.emplace_back(name, connectionString);
}

std::string NamedConnectionList::Value(const std::string& name) const {
  for (const auto& [n, v] : items_)
    if (Lower(n) == Lower(name)) return v;
  return "";
}

std::string DeploySettingsPath() {
  return ExeDir + "QvDeploy.ini";
}

void LoadDeploySettings() {
  IniFile ini(DeploySettingsPath());
  SetAnsiCodePage(ini.ReadString("Text", "AnsiCodePage", "GBK"));
  dac::SetSqlServerOdbcDriver(ini.ReadString("Odbc", "SqlServerDriver", "FreeTDS"));
  // The list is cleared first, so a reload drops names removed from the file. A name given twice
  // keeps the later value.
  NamedConnections.Clear();
  for (const auto& [name, value] : ini.ReadSectionValues("NamedConnections"))
    NamedConnections.Set(name, value);
  LoadServiceSettings(ini);
}
