// Program-wide values of the main window that the request service reads as well.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

extern std::string ExeDir;       // program folder with a trailing '/'
extern std::string ApiBaseDir;   // base folder of the API's file routes
extern std::string ApiRootPath;  // route root, "/QVAPI" while the service runs

// The request service's signature switch; on at start.
extern std::atomic<bool> NeedSignature;

// A string map guarded by its own lock (the app-key and stored-SQL caches); keys compare without regard to
// ASCII letter case.
class LockedStringCache {
 public:
  bool Get(const std::string& key, std::string& value) const;
  void Put(const std::string& key, const std::string& value);
  // Adds the entry unless the key is there already; true when it was added.
  bool Add(const std::string& key, const std::string& value);
  void Remove(const std::string& key);
  void Clear();
  size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> map_;
};

extern LockedStringCache AppKeyCache;
extern LockedStringCache SqlFileCache;

// Named connection strings of the SQL endpoints; names compare without regard to case. Filled before the
// service starts and only read while it runs.
class NamedConnectionList {
 public:
  void Set(const std::string& name, const std::string& connectionString);
  // The connection string of name, empty when there is none.
  std::string Value(const std::string& name) const;
  void Clear() { items_.clear(); }
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

extern NamedConnectionList NamedConnections;

// The deployment settings file beside the program: named connections, the HTTPS certificate, service
// keys and hosts, the ANSI code page.
std::string DeploySettingsPath();
// Reads NamedConnections and the ANSI code page from the deployment settings.
void LoadDeploySettings();
