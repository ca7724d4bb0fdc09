// Helpers of the SQL routes' tests: signed requests over loopback, and a pool and named connections set up
// for one test and put back after it.
#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "HttpTestClient.h"
#include "TestSupport.h"
#include "core/ProgramState.h"
#include "service/ApiGate.h"
#include "service/UniConPool.h"

namespace qvtest {

using Fields = std::vector<std::pair<std::string, std::string>>;

// GET <route>?<fields>&appid=..&timestamp=..&sig=.. signed with key (no appid when it is empty).
inline std::string SignedTarget(const std::string& path, const Fields& fields, const std::string& appid,
                                const std::string& key, long long timestamp = 0) {
  RequestParams entries;
  for (const auto& [n, v] : fields) entries.push_back(n + "=" + PercentEncode(v));
  if (!appid.empty()) {
    entries.push_back("appid=" + PercentEncode(appid));
    entries.push_back("timestamp=" +
                      std::to_string(timestamp ? timestamp : static_cast<long long>(std::time(nullptr))));
  }
  std::string target = path;
  for (size_t i = 0; i < entries.size(); ++i) {
    target += i ? "&" : "?";
    target += entries[i];
  }
  if (!appid.empty()) {
    const std::string sig = ComputeApiSignature(entries, "GET", "sig", key, path);
    target += "&sig=" + PercentEncode(sig);
  }
  return target;
}

// The pool, the named connections and the signature switch of one test.
class SqlRouteScope {
 public:
  explicit SqlRouteScope(int poolSize = 4) {
    ConnectionPool = std::make_unique<TUniConnectionPool>(poolSize, 0);
    NamedConnections.Clear();
    AppKeyCache.Clear();
    NeedSignature = true;
  }
  ~SqlRouteScope() {
    ConnectionPool.reset();
    NamedConnections.Clear();
    AppKeyCache.Clear();
    NeedSignature = true;
  }
};

}  // namespace qvtest
