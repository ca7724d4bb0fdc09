// The provider registry: connections are made by the provider their connection string names.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>

#include "dac/Dac.h"
#include "dac/DacDetail.h"
#include "dac/MySqlProvider.h"
#include "dac/OdbcProvider.h"
#include "dac/PostgresProvider.h"
#include "dac/SqliteProvider.h"

namespace dac {

using detail::TrimView;

// --- Provider registry

namespace {

// Holds the name-to-factory map behind one mutex, because RegisterProvider and CreateConnection
// may run on different threads.
struct Registry {
  std::mutex mutex;
  std::map<std::string, ProviderFactory> factories;  // by trimmed lower-case provider name
  // The four built-in providers are in place before any lookup; RegisterProvider can replace them
  // under the same keys.
  Registry() {
    factories["sqlite"] = &CreateSqliteConnection;
    factories["postgresql"] = &CreatePostgresConnection;
    factories["mysql"] = &CreateMySqlConnection;
    factories["sql server"] = &CreateSqlServerConnection;
  }
};

Registry& GetRegistry() {
  // A function-local static is built on first use, and C++ makes that first construction
  // thread-safe.
  static Registry registry;
  return registry;
}

// Keys are trimmed and lower-cased, so " PostgreSQL " and "postgresql" find the same entry.
std::string ProviderKey(const std::string& name) {
  std::string out(TrimView(name));
  for (char& c : out) c = detail::Lower(c);
  return out;
}

}  // namespace

void RegisterProvider(const std::string& providerName, ProviderFactory factory) {
  std::string key = ProviderKey(providerName);
  if (key.empty()) throw DacError("Provider name is empty");
  if (!factory) throw DacError("Provider '" + providerName + "' has no factory");
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // An existing entry under the same key is overwritten.
  r.factories[key] = std::move(factory);
}

std::unique_ptr<Connection> CreateConnection(const std::string& connectionString) {
  ConnectionString cs(connectionString);
  std::string name(TrimView(cs.Provider()));
  if (name.empty()) throw DacError("Provider name is not defined");
  ProviderFactory factory;
  {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.factories.find(ProviderKey(name));
    if (it == r.factories.end()) throw DacError("Unknown provider '" + name + "'");
    // The factory is copied out so the mutex is released before it runs, leaving other threads
    // free to look up providers meanwhile.
    factory = it->second;
  }
  std::unique_ptr<Connection> connection = factory(cs);
  if (!connection) throw DacError("Provider '" + name + "' made no connection");
  return connection;
}

std::string StatementTimeoutText(std::chrono::seconds limit) {
  // The message states the limit as its count of seconds.
  return "语句执行超过 " + std::to_string(limit.count()) + " 秒，已中止";
}

void Connection::OwnerThreadViolated() const {
  std::ostringstream text;
  text << "A " << ProviderName() << " connection kept to thread " << owner_ << " was used from thread "
       << std::this_thread::get_id() << "\n";
  // The report goes straight to stderr, and abort() ends the process, so this function never
  // returns.
  std::fputs(text.str().c_str(), stderr);
  std::abort();
}

}  // namespace dac
