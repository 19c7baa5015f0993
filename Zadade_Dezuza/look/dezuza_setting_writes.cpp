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

// A note of the settings file's trouble, with the trouble it tells.
struct Note {
  SettingsStoreError trouble;
  std::string text;
};

// Who is told, what was told since (each note by its file and cause), what
// waits for a teller, and who hears of saved writes.
struct Telling {
  std::mutex mutex;
  DezuzaSettingWrites::Teller teller;
  DezuzaSettingWrites::Teller takeBack;
  std::map<std::pair<std::string, Cause>, std::string> told;
  std::vector<Note> waiting;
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

// The note told to the teller, unless one of its file and cause was told
// since the teller came; with no teller, kept for the next one, unless one
// of its file and cause waits already.
void tellOnce(Note note) {
  DezuzaSettingWrites::Teller teller;
  {
    Telling& telling = Telling::process();
    std::lock_guard lock(telling.mutex);
    if (!telling.teller) {
      for (const Note& waiting : telling.waiting) {
        if (sameCause(waiting.trouble, note.trouble)) return;
      }
      telling.waiting.push_back(std::move(note));
      return;
    }
    if (!telling.told.emplace(std::pair(note.trouble.file().string(), note.trouble.cause()), note.text).second) return;
    teller = telling.teller;
  }
  teller(note.text);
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

void DezuzaSettingWrites::tell(const SettingsStoreError& refusal) { tellOnce({refusal, note(refusal)}); }

void DezuzaSettingWrites::tellUnreadSettings() {
  // A file that is no JSON is most likely an edit by hand not yet finished:
  // it reads as saying nothing until it is (the appearance stays as shown),
  // and a write it refuses is told. What is no file at all is told at once.
  SettingsStore::readProblemsTo([](const SettingsStoreError& problem) {
    if (problem.cause() == SettingsStoreError::Cause::unreadable) tellUnread(problem);
  });
}

void DezuzaSettingWrites::tellUnread(const SettingsStoreError& problem) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, Cause>> logged;
  bool first = false;
  {
    std::lock_guard lock(mutex);
    first = logged.emplace(problem.file().string(), problem.cause()).second;
  }
  if (first) {
    CoreLog::error("Settings: " + problem.problem() + " The program goes on with its defaults, and each choice " +
                   "made holds until it quits. " + problem.remedy());
  }
  tellOnce({problem, unreadNote(problem)});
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
    std::erase_if(telling.waiting, [&](const Note& waiting) { return waiting.trouble.file().string() == file; });
    takeBack = telling.takeBack;
    for (const auto& [id, listener] : telling.saveListeners) listeners.push_back(listener);
  }
  if (takeBack) {
    for (const std::string& note : untrue) takeBack(note);
  }
  for (const auto& listener : listeners) listener(settings.file());
}

void DezuzaSettingWrites::tellThrough(Teller teller, Teller takeBack) {
  std::vector<Note> waited;
  {
    Telling& telling = Telling::process();
    std::lock_guard lock(telling.mutex);
    telling.teller = std::move(teller);
    telling.takeBack = std::move(takeBack);
    telling.told.clear();
    if (!telling.teller) return;
    waited.swap(telling.waiting);
  }
  for (Note& note : waited) tellOnce(std::move(note));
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

std::string DezuzaSettingWrites::unreadNote(const SettingsStoreError& problem) {
  return "Your settings could not be read. " + problem.problem() + " " + std::string(DezuzaBranding::productName) +
         " goes on with its defaults, and each choice you make holds until it quits. " + problem.remedy();
}

}  // namespace dedava::dezuza
