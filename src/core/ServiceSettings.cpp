// The settings are replaced whole, so that a request thread holds one consistent copy for its request.
#include "core/ServiceSettings.h"

#include <mutex>

#include "platform/IniFile.h"

namespace {
std::mutex g_mutex;
// The store starts with default settings, so CurrentServiceSettings never returns null, even
// before LoadServiceSettings runs.
std::shared_ptr<const ServiceSettings> g_settings = std::make_shared<ServiceSettings>();
}  // namespace

// A complete ServiceSettings is built locally and installed in one step at the end, so a reader
// sees either the old settings or the new ones, never a mix.
void LoadServiceSettings(const IniFile& ini) {
  ServiceSettings s;
  s.AesKeyPrefix = ini.ReadString("Secrets", "AesKeyPrefix", "");
  s.SpeechTokenHost = ini.ReadString("Services", "SpeechTokenHost", "");
  s.SpeechHost = ini.ReadString("Services", "SpeechHost", "");
  s.SmsHost = ini.ReadString("Services", "SmsHost", "");
  s.IdCardHost = ini.ReadString("Services", "IdCardHost", "");
  s.WeatherHost = ini.ReadString("Services", "WeatherHost", "");
  s.SpeechClientId = ini.ReadString("Secrets", "SpeechClientId", "");
  s.SpeechClientSecret = ini.ReadString("Secrets", "SpeechClientSecret", "");
  s.SmsAccessKeyId = ini.ReadString("Secrets", "SmsAccessKeyId", "");
  s.SmsAccessKeySecret = ini.ReadString("Secrets", "SmsAccessKeySecret", "");
  s.IdCardAppCode = ini.ReadString("Secrets", "IdCardAppCode", "");
  s.SpeechDeviceId = ini.ReadString("Services", "SpeechDeviceId", "");
  s.SmsSignName = ini.ReadString("Services", "SmsSignName", "");
  s.SmsTemplateCode = ini.ReadString("Services", "SmsTemplateCode", "");
  const int budgetMiB =
      ini.ReadInteger("Server", "InFlightBudgetMiB", static_cast<int>(kDefaultInFlightBudgetMiB));
  // A budget below 1 falls back to 512 MiB. InFlightBudgetMiB=64 gives 64 * 1024 * 1024 = 67108864
  // bytes, multiplied in uint64_t after the cast.
  s.InFlightBudgetBytes =
      (budgetMiB < 1 ? kDefaultInFlightBudgetMiB : static_cast<uint64_t>(budgetMiB)) * 1024 * 1024;
  const int timeout =
      ini.ReadInteger("Server", "StatementTimeoutSeconds", static_cast<int>(kDefaultStatementTimeoutSeconds));
  // 0 is kept and means no limit; only negative values fall back to 300.
  s.StatementTimeoutSeconds = timeout < 0 ? kDefaultStatementTimeoutSeconds : timeout;
  s.WeatherCityCodes = ini.ReadSectionValues("WeatherCityCodes");
  SetServiceSettings(std::move(s));
}

ServiceStartSettings ReadServiceStartSettings(const IniFile& qvSys) {
  ServiceStartSettings s;
  s.HttpPort = qvSys.ReadString("Sys", "httpport", s.HttpPort);
  s.HttpsPort = qvSys.ReadString("Sys", "httpsport", s.HttpsPort);
  s.PoolSize = qvSys.ReadString("Sys", "MaxConnections", s.PoolSize);
  return s;
}

std::shared_ptr<const ServiceSettings> CurrentServiceSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The shared pointer is copied under the lock. The caller's copy keeps that settings object
  // alive even if it is replaced while a request runs.
  return g_settings;
}

void SetServiceSettings(ServiceSettings settings) {
  // The object is built before the lock is taken, so the lock guards only the pointer swap.
  auto next = std::make_shared<const ServiceSettings>(std::move(settings));
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings = std::move(next);
}
