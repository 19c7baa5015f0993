#include "look/dezuza_setting_writes.h"

#include "foundation/core_log.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace dedava::dezuza {

bool DezuzaSettingWrites::keep(const SettingsStore& settings, std::string_view key,
                               const std::function<void(SettingsStore::Refusal)>& write) {
  try {
    write(SettingsStore::Refusal::holdForTheRun);
    return true;
  } catch (const SettingsStoreError& error) {
    static std::mutex mutex;
    static std::set<std::pair<std::string, std::string>> told;
    bool first = false;
    {
      std::lock_guard lock(mutex);
      first = told.emplace(settings.file().string(), std::string(key)).second;
    }
    if (first) {
      CoreLog::error(
          "Dezuza: the setting " + std::string(key) +
          " holds until the program quits or the settings file is edited; it could not be saved: " + error.what());
    }
    return false;
  }
}

}  // namespace dedava::dezuza
