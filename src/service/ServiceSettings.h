// Settings of the request service's endpoints that the deployment supplies in QvDeploy.ini: secrets
// ([Secrets]) and the outside services' hosts ([Services]). Read at program start with the named
// connections; never logged.
#pragma once

#include <memory>
#include <string>

class IniFile;

struct ServiceSettings {
  std::string AesKeyPrefix;  // [Secrets] AesKeyPrefix: the 7 characters before the client's key
};

// Reads the settings from ini and makes them the current ones.
void LoadServiceSettings(const IniFile& ini);
// The current settings (empty ones until loaded).
std::shared_ptr<const ServiceSettings> CurrentServiceSettings();
// Tests: puts settings in place.
void SetServiceSettings(ServiceSettings settings);
