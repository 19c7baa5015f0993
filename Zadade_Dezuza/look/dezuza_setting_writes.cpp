#include "look/dezuza_setting_writes.h"

#include "foundation/core_log.h"
#include "look/dezuza_branding.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dedava::dezuza {

namespace {

using Cause = SettingsStoreError::Cause;

// Who is told, what was told since, and what waits for a teller.
struct Telling {
  std::mutex mutex;
  DezuzaSettingWrites::Teller teller;
  std::set<std::pair<std::string, Cause>> told;
  std::vector<SettingsStoreError> waiting;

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
    return true;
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
}

void DezuzaSettingWrites::tell(const SettingsStoreError& refusal) {
  Teller teller;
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
    if (!telling.told.emplace(refusal.file().string(), refusal.cause()).second) return;
    teller = telling.teller;
  }
  teller(note(refusal));
}

void DezuzaSettingWrites::tellThrough(Teller teller) {
  std::vector<SettingsStoreError> waited;
  {
    Telling& telling = Telling::process();
    std::lock_guard lock(telling.mutex);
    telling.teller = std::move(teller);
    telling.told.clear();
    if (!telling.teller) return;
    waited.swap(telling.waiting);
  }
  for (const SettingsStoreError& refusal : waited) tell(refusal);
}

std::string DezuzaSettingWrites::note(const SettingsStoreError& refusal) {
  return "Your choices could not be saved. " + refusal.problem() + " They hold until " +
         std::string(DezuzaBranding::productName) + " quits. " + refusal.remedy() +
         " The next choice you make after that saves them too.";
}

}  // namespace dedava::dezuza
