#include "runtime/settings_store.h"

#include "foundation/json_codec.h"
#include "foundation/locations.h"
#include "foundation/durable_file.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace dedava {

namespace fs = std::filesystem;

fs::path SettingsStore::defaultFile() { return Locations::applicationConfig() / "settings.json"; }

SettingsStore& SettingsStore::standard() {
  static SettingsStore store(defaultFile());
  return store;
}

SettingsStore::SettingsStore(fs::path file) : file_(std::move(file)) {}

Json SettingsStore::load() const {
  std::ifstream stream(file_, std::ios::binary);
  if (!stream) {
    std::error_code error;
    if (!fs::exists(file_, error) && !error) return Json::object();
    throw SettingsStoreError("The settings file " + file_.string() +
                             " could not be opened. Check its permissions, or remove it to start from defaults.");
  }
  std::ostringstream text;
  text << stream.rdbuf();
  Json settings;
  try {
    settings = parseJson(text.str());
  } catch (const std::exception& error) {
    throw SettingsStoreError("The settings file " + file_.string() + " is not valid JSON (" + error.what() +
                             "). Fix it or remove it to start from defaults.");
  }
  if (!settings.is_object()) {
    throw SettingsStoreError("The settings file " + file_.string() +
                             " does not hold a JSON object. Fix it or remove it to start from defaults.");
  }
  return settings;
}

void SettingsStore::save(const Json& settings) const {
  try {
    if (file_.has_parent_path() && !fs::exists(file_.parent_path())) makePrivateDirectory(file_.parent_path());
    DurableFile::write(dumpJsonPretty(settings) + "\n", file_);
  } catch (const std::exception& error) {
    throw SettingsStoreError("The settings could not be saved to " + file_.string() + ": " + error.what());
  }
}

std::optional<std::string> SettingsStore::string(const std::string& key) const {
  std::lock_guard lock(mutex_);
  try {
    Json settings = load();
    auto found = settings.find(key);
    if (found == settings.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  } catch (const SettingsStoreError&) {
    return std::nullopt;
  }
}

void SettingsStore::setString(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  Json settings = load();
  settings[key] = value;
  save(settings);
}

std::optional<bool> SettingsStore::boolean(const std::string& key) const {
  std::lock_guard lock(mutex_);
  try {
    Json settings = load();
    auto found = settings.find(key);
    if (found == settings.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
  } catch (const SettingsStoreError&) {
    return std::nullopt;
  }
}

void SettingsStore::setBoolean(const std::string& key, bool value) {
  std::lock_guard lock(mutex_);
  Json settings = load();
  settings[key] = value;
  save(settings);
}

void SettingsStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  Json settings = load();
  if (settings.erase(key) == 0) return;
  save(settings);
}

}  // namespace dedava
