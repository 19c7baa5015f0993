#include "runtime/settings_store.h"

#include "foundation/json_codec.h"
#include "foundation/locations.h"
#include "foundation/durable_file.h"

#include <cerrno>
#include <map>
#include <system_error>
#include <utility>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// Far more than any settings file holds.
constexpr std::size_t largestFileBytes = std::size_t{1} << 20;

// The values held for the rest of the process, by file and key: one set for
// every store, so that each store of a file answers what another one held.
// Each hold keeps what the file said of its key when the write was refused
// (none when the file could not be read or did not name the key), so that a
// later edit of the file, which says something else, is seen as one.
class HeldSettings {
 public:
  struct Held {
    Json value;
    std::optional<Json> fileSaid;
  };

  static HeldSettings& process() {
    static HeldSettings held;
    return held;
  }

  std::optional<Held> held(const fs::path& file, const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = values_.find({file, key});
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  void hold(const fs::path& file, const std::string& key, Held held) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign({file, key}, std::move(held));
  }
  void release(const fs::path& file, const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase({file, key});
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<fs::path, std::string>, Held> values_;
};

// One name for the file however a store was given it.
fs::path heldName(const fs::path& file) {
  std::error_code error;
  const fs::path absolute = fs::absolute(file, error);
  return (error ? file : absolute).lexically_normal();
}

}  // namespace

fs::path SettingsStore::defaultFile() { return Locations::applicationConfig() / "settings.json"; }

SettingsStore& SettingsStore::standard() {
  static SettingsStore store(defaultFile());
  return store;
}

SettingsStore::SettingsStore(fs::path file) : file_(std::move(file)), heldFile_(heldName(file_)) {
  // Made before the first store, so that it outlives the stores that live as long as the process.
  HeldSettings::process();
}

Json SettingsStore::load() const {
  std::string text;
  try {
    // Read without waiting and without following a link: a FIFO, a device,
    // a link or a file far larger than any settings is refused.
    text = DurableFile::read(file_, {.limit = largestFileBytes});
  } catch (const DurableFileError& error) {
    if (error.operation() == "open" && error.errorNumber() == ENOENT) return Json::object();
    if (error.errorNumber() == 0) {
      throw SettingsStoreError("The settings file " + file_.string() + " was not read: " + error.reason() +
                               ". Remove it, or put a plain settings file in its place, to start from defaults.");
    }
    throw SettingsStoreError("The settings file " + file_.string() +
                             " could not be opened. Check its permissions, or remove it to start from defaults.");
  }
  Json settings;
  try {
    settings = parseJson(text);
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

std::optional<Json> SettingsStore::fileValue(const std::string& key) const {
  try {
    Json settings = load();
    auto found = settings.find(key);
    if (found == settings.end()) return std::nullopt;
    return *found;
  } catch (const SettingsStoreError&) {
    return std::nullopt;
  }
}

std::optional<Json> SettingsStore::read(const std::string& key) const {
  std::lock_guard lock(mutex_);
  std::optional<Json> inFile = fileValue(key);
  const auto held = HeldSettings::process().held(heldFile_, key);
  if (!held) return inFile;
  // While the file says what it said when the write was refused, the hold
  // answers; anything else is someone's edit of the file, which wins.
  if (inFile == held->fileSaid) return held->value;
  HeldSettings::process().release(heldFile_, key);
  return inFile;
}

void SettingsStore::write(const std::string& key, Json value, Refusal refusal) {
  std::lock_guard lock(mutex_);
  std::optional<Json> fileSaid;
  try {
    Json settings = load();
    if (auto found = settings.find(key); found != settings.end()) fileSaid = *found;
    settings[key] = value;
    save(settings);
  } catch (const SettingsStoreError&) {
    if (refusal == Refusal::holdForTheRun) {
      HeldSettings::process().hold(heldFile_, key, {std::move(value), std::move(fileSaid)});
    }
    throw;
  }
  HeldSettings::process().release(heldFile_, key);
}

std::optional<std::string> SettingsStore::string(const std::string& key) const {
  const auto value = read(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

void SettingsStore::setString(const std::string& key, const std::string& value, Refusal refusal) {
  write(key, value, refusal);
}

std::optional<bool> SettingsStore::boolean(const std::string& key) const {
  const auto value = read(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

void SettingsStore::setBoolean(const std::string& key, bool value, Refusal refusal) { write(key, value, refusal); }

void SettingsStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  Json settings = load();
  if (settings.erase(key) != 0) save(settings);
  HeldSettings::process().release(heldFile_, key);
}

}  // namespace dedava
