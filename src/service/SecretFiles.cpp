// Every static file and every file route read asks: the files are looked at again once a second, and the
// deployment settings read again only when their identity, size or time changes.
#include "service/SecretFiles.h"

#include <cstdint>
#include <ctime>
#include <utility>

#include "core/ProgramState.h"
#include "platform/IniFile.h"

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The KeyFile that the settings file ini, as st describes it now, names; "" when none.
std::string KeyFileOf(const std::string& ini, const struct stat& st) {
  struct Cache {
    std::string ini;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtime {};
    std::string key;
  };
  thread_local Cache cache;
  if (cache.ini != ini || cache.dev != st.st_dev || cache.ino != st.st_ino || cache.size != st.st_size ||
      cache.mtime.tv_sec != st.st_mtim.tv_sec || cache.mtime.tv_nsec != st.st_mtim.tv_nsec) {
    std::string key = IniFile(ini).ReadString("Https", "KeyFile", "");
    if (!key.empty() && key[0] != '/') key = ExeDir + key;
    cache = Cache{ini, st.st_dev, st.st_ino, st.st_size, st.st_mtim, std::move(key)};
  }
  return cache.key;
}

}  // namespace

std::vector<std::string> SecretFilePaths() {
  const std::string ini = DeploySettingsPath();
  std::vector<std::string> paths{ini};
  struct stat st;
  if (stat(ini.c_str(), &st) == 0)
    if (std::string key = KeyFileOf(ini, st); !key.empty()) paths.push_back(std::move(key));
  return paths;
}

bool IsSecretFile(const struct stat& file) {
  // Every static request asks, so each thread looks at the files again at most once a second: a settings
  // file replaced meanwhile is told by its new identity from the next second on.
  struct Identities {
    std::string exeDir;
    int64_t second = -1;
    bool ini = false, key = false;
    struct stat iniSt {
    }, keySt{};
  };
  thread_local Identities known;
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  if (now.tv_sec != known.second || known.exeDir != ExeDir) {
    Identities fresh;
    fresh.exeDir = ExeDir;
    fresh.second = now.tv_sec;
    const std::string ini = DeploySettingsPath();
    // Without the settings no key is named either.
    fresh.ini = stat(ini.c_str(), &fresh.iniSt) == 0;
    if (fresh.ini) {
      const std::string key = KeyFileOf(ini, fresh.iniSt);
      fresh.key = !key.empty() && stat(key.c_str(), &fresh.keySt) == 0;
    }
    known = std::move(fresh);
  }
  return (known.ini && SameFile(known.iniSt, file)) || (known.key && SameFile(known.keySt, file));
}
