// The settings are replaced whole, so that a request thread holds one consistent copy for its request.
#include "service/ServiceSettings.h"

#include <mutex>

#include "platform/IniFile.h"

namespace {
std::mutex g_mutex;
std::shared_ptr<const ServiceSettings> g_settings = std::make_shared<ServiceSettings>();
}  // namespace

void LoadServiceSettings(const IniFile& ini) {
  ServiceSettings s;
  s.AesKeyPrefix = ini.ReadString("Secrets", "AesKeyPrefix", "");
  SetServiceSettings(std::move(s));
}

std::shared_ptr<const ServiceSettings> CurrentServiceSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_settings;
}

void SetServiceSettings(ServiceSettings settings) {
  auto next = std::make_shared<const ServiceSettings>(std::move(settings));
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings = std::move(next);
}
