// Settings of the request service that the deployment supplies in QvDeploy.ini: secrets ([Secrets]), the
// outside services' hosts ([Services]) and the server's memory budget and statement time limit ([Server]).
// Read at program start with the named connections; never logged. Also the ports and pool size of
// QvSys.ini, read at each start of the service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class IniFile;

inline constexpr uint64_t kDefaultInFlightBudgetMiB = 512;
inline constexpr int64_t kDefaultStatementTimeoutSeconds = 300;

struct ServiceSettings {
  std::string AesKeyPrefix;  // [Secrets] AesKeyPrefix: the 7 characters before the client's key
  // [Services]: "host[:port]" (the route's scheme) or a URL base beginning "http://" or "https://".
  std::string SpeechTokenHost, SpeechHost, SmsHost, IdCardHost, WeatherHost;
  // [Secrets]
  std::string SpeechClientId, SpeechClientSecret, SmsAccessKeyId, SmsAccessKeySecret, IdCardAppCode;
  // [Services]
  std::string SpeechDeviceId, SmsSignName, SmsTemplateCode;
  // [Server] InFlightBudgetMiB (default 512; a value below 1 is the default): what requests hold at once
  // over all connections (bodies, parsed parameters, WebSocket messages, images, "/sql" replies), in bytes.
  uint64_t InFlightBudgetBytes = kDefaultInFlightBudgetMiB * 1024 * 1024;
  // [Server] StatementTimeoutSeconds (default 300; 0: no limit; below 0 the default): the longest one
  // statement of the SQL routes may run.
  int64_t StatementTimeoutSeconds = kDefaultStatementTimeoutSeconds;
  // [WeatherCityCodes]: city name = area code, in file order.
  std::vector<std::pair<std::string, std::string>> WeatherCityCodes;
};

// What the service starts with: QvSys.ini [Sys] httpport, httpsport and MaxConnections, as texts (the start
// checks the ports and reads the pool size). The settings form holds them while the program runs.
struct ServiceStartSettings {
  std::string HttpPort = "20221";
  std::string HttpsPort = "20222";
  std::string PoolSize = "500";
};
ServiceStartSettings ReadServiceStartSettings(const IniFile& qvSys);

// Reads the settings from ini and makes them the current ones.
void LoadServiceSettings(const IniFile& ini);
// The current settings (empty ones until loaded).
std::shared_ptr<const ServiceSettings> CurrentServiceSettings();
// Tests: puts settings in place.
void SetServiceSettings(ServiceSettings settings);
