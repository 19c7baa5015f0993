#include "look/dezuza_setting_writes.h"

#include "foundation/core_log.h"
#include "look/dezuza_branding.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dedava::dezuza {

namespace {

using Cause = SettingsStoreError::Cause;

// Who is told, what was told since (each note by its file and cause), what
// waits for a teller, and who hears of saved writes.
struct Telling {
  std::mutex mutex;
  DezuzaSettingWrites::Teller teller;
  DezuzaSettingWrites::Teller takeBack;
  std::map<std::pair<std::string, Cause>, std::string> told;
  std::vector<SettingsStoreError> waiting;
  std::uint64_t nextListener = 0;
  std::map<std::uint64_t, std::function<void(const std::filesystem::path&)>> saveListeners;

  static Telling& process() {
    static Telling telling;
    return telling;
  }
};

bool sameCause(const SettingsStoreError& a, const SettingsStoreError& b) {
  return a.cause() == b.cause() && a.file() == b.file();
}

}  // namespace

bool DezuzaSettingWrites::keep(const SettingsStore& settings, std::string_view key,
                               const std::function<void(SettingsStore::Refusal)>& write) {
  try {
    write(SettingsStore::Refusal::holdForTheRun);
  } catch (const SettingsStoreError& error) {
    static std::mutex mutex;
    static std::set<std::pair<std::string, std::string>> logged;
    bool first = false;
    {
      std::lock_guard lock(mutex);
      first = logged.emplace(settings.file().string(), std::string(key)).second;
    }
    if (first) {
      CoreLog::error(
          "Dezuza: the setting " + std::string(key) +
          " holds until the program quits or the settings file is edited; it could not be saved: " + error.what());
    }
    tell(error);
    return false;
  }
  saved(settings);
  return true;
}

void DezuzaSettingWrites::tell(const SettingsStoreError& refusal) {
  Teller teller;
  const std::string told = note(refusal);
  {
    Telling& telling = Telling::process();
    std::lock_guard lock(telling.mutex);
    if (!telling.teller) {
      for (const SettingsStoreError& waiting : telling.waiting) {
        if (sameCause(waiting, refusal)) return;
      }
      telling.waiting.push_back(refusal);
      return;
    }
    if (!telling.told.emplace(std::pair(refusal.file().string(), refusal.cause()), told).second) return;
    teller = telling.teller;
  }
  teller(told);
}

void DezuzaSettingWrites::saved(const SettingsStore& settings) {
  const std::string file = settings.file().string();
  std::vector<std::string> untrue;
  Teller takeBack;
  std::vector<std::function<void(const std::filesystem::path&)>> listeners;
  {
    Telling& telling = Telling::process();
    std::lock_guard lock(telling.mutex);
    for (auto told = telling.told.begin(); told != telling.told.end();) {
      if (told->first.first != file) {
        ++told;
        continue;
      }
      untrue.push_back(told->second);
      told = telling.told.erase(told);
    }
    std::erase_if(telling.waiting, [&](const SettingsStoreError& waiting) { return waiting.file().string() == file; });
    takeBack = telling.takeBack;
    for (const auto& [id, listener] : telling.saveListeners) listeners.push_back(listener);
  }
  if (takeBack) {
    for (const std::string& note : untrue) takeBack(note);
  }
  for (const auto& listener : listeners) listener(settings.file());
}

void DezuzaSettingWrites::tellThrough(Teller teller, Teller takeBack) {
  std::vector<SettingsStoreError> waited;
  {
    Telling& telling = Telling::process();
    std::lock_guard lock(telling.mutex);
    telling.teller = std::move(teller);
    telling.takeBack = std::move(takeBack);
    telling.told.clear();
    if (!telling.teller) return;
    waited.swap(telling.waiting);
  }
  for (const SettingsStoreError& refusal : waited) tell(refusal);
}

ObservationToken DezuzaSettingWrites::observeSaves(std::function<void(const std::filesystem::path& file)> listener) {
  Telling& telling = Telling::process();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(telling.mutex);
    id = telling.nextListener++;
    telling.saveListeners.emplace(id, std::move(listener));
  }
  return ObservationToken([id] {
    Telling& held = Telling::process();
    std::lock_guard lock(held.mutex);
    held.saveListeners.erase(id);
  });
}

std::string DezuzaSettingWrites::note(const SettingsStoreError& refusal) {
  return "Your choices could not be saved. " + refusal.problem() + " They hold until " +
         std::string(DezuzaBranding::productName) + " quits. " + refusal.remedy() +
         " The next choice you make after that saves them too.";
}

}  // namespace dedava::dezuza
