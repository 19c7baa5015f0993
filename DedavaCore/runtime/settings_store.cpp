#include "runtime/settings_store.h"

#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "foundation/json_fault_words.h"
#include "foundation/locations.h"

#include <cerrno>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

namespace dedava {

namespace fs = std::filesystem;
using Cause = SettingsStoreError::Cause;

namespace {

// Far more than any settings file holds.
constexpr std::size_t largestFileBytes = std::size_t{1} << 20;

// The values held for the rest of the process, by file and key: one set for
// every store, so that each store of a file answers what another one held.
// Each hold keeps what the file said of its key when the write was refused
// (none when it did not name the key; when it could not be read, what an
// earlier hold of the key knew), so that a later edit of the file, which says
// something else, is seen as one.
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
  // Every hold of the file, by key.
  std::vector<std::pair<std::string, Held>> of(const fs::path& file) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, Held>> holds;
    for (auto at = values_.lower_bound({file, std::string()}); at != values_.end() && at->first.first == file; ++at) {
      holds.emplace_back(at->first.second, at->second);
    }
    return holds;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<fs::path, std::string>, Held> values_;
};

// "a list", "a text", "a number": what a JSON value is, for a person.
std::string jsonKindInWords(const Json& value) {
  if (value.is_array()) return "a list";
  if (value.is_string()) return "a text";
  if (value.is_boolean()) return "a Boolean";
  if (value.is_number()) return "a number";
  return "null";
}

// Why a new settings file could not be put in place, in words.
std::string writeFailureInWords(const std::exception& error, const fs::path& folder) {
  const auto* file = dynamic_cast<const DurableFileError*>(&error);
  if (!file) return error.what();
  switch (file->errorNumber()) {
    case EACCES:
    case EPERM: return "its folder " + folder.string() + " does not let this user write in it (" + file->reason() + ")";
    case EROFS: return "its folder " + folder.string() + " is on a disk that is read-only (" + file->reason() + ")";
    case ENOSPC:
    case EDQUOT: return "the disk of its folder " + folder.string() + " is full (" + file->reason() + ")";
    case EFBIG: return "the system's limit on the size of files refused it (" + file->reason() + ")";
    default: return file->what();
  }
}

// Who hears of the reads the file could not answer.
struct ReadListener {
  std::mutex mutex;
  SettingsStore::ReadProblems listener;

  static ReadListener& process() {
    static ReadListener held;
    return held;
  }
};

// One name for the file however a store was given it.
fs::path heldName(const fs::path& file) {
  std::error_code error;
  const fs::path absolute = fs::absolute(file, error);
  return (error ? file : absolute).lexically_normal();
}

}  // namespace

fs::path SettingsStore::defaultFile() { return Locations::applicationConfig() / "settings.json"; }

void SettingsStore::readProblemsTo(ReadProblems listener) {
  ReadListener& held = ReadListener::process();
  std::lock_guard lock(held.mutex);
  held.listener = std::move(listener);
}

SettingsStore& SettingsStore::standard() {
  static SettingsStore store(defaultFile());
  return store;
}

SettingsStore::SettingsStore(fs::path file) : file_(std::move(file)), heldFile_(heldName(file_)) {
  // Made before the first store, so that they outlive the stores that live as long as the process.
  HeldSettings::process();
  ReadListener::process();
}

// What a read of the file says of one key: nothing at all (the file is
// missing, cannot be read or holds no object, and then what kept it from
// being read), or the key's value, none when the file does not name it.
struct SettingsStore::FileSays {
  bool anything = false;
  std::optional<Json> value;
  std::optional<SettingsStoreError> problem;
};

SettingsStoreError::SettingsStoreError(Cause cause, fs::path file, std::string problem, std::string remedy)
    : std::runtime_error(problem + " " + remedy),
      cause_(cause),
      file_(std::move(file)),
      problem_(std::move(problem)),
      remedy_(std::move(remedy)) {}

Json SettingsStore::load() const {
  std::string text;
  try {
    // Read without waiting and without following a link: a FIFO, a device,
    // a link or a file far larger than any settings is refused.
    text = DurableFile::read(file_, {.limit = largestFileBytes});
  } catch (const DurableFileError& error) {
    if (error.operation() == "open" && error.errorNumber() == ENOENT) return Json::object();
    if (error.errorNumber() == 0 || error.errorNumber() == EISDIR) {
      const std::string reason = error.errorNumber() == 0 ? error.reason() : "it is a folder, not a file";
      throw SettingsStoreError(Cause::unreadable, file_,
                               "The settings file " + file_.string() + " was not read: " + reason + ".",
                               "Remove it, or put a plain settings file in its place, to start from defaults.");
    }
    throw SettingsStoreError(Cause::unreadable, file_, "The settings file " + file_.string() + " could not be opened.",
                             "Check its permissions, or remove it to start from defaults.");
  }
  return parsed(text);
}

Json SettingsStore::parsed(const std::string& text) const {
  static constexpr std::string_view mendIt = "Fix it or remove it to start from defaults.";
  Json settings;
  try {
    settings = parseJson(text);
  } catch (const JsonDecodeError&) {
    throw SettingsStoreError(Cause::notJson, file_,
                             "The settings file " + file_.string() + " is not valid JSON: " +
                                 jsonFaultInWords(text).value_or("it is not JSON") + ".",
                             std::string(mendIt));
  }
  if (!settings.is_object()) {
    throw SettingsStoreError(Cause::notAnObject, file_,
                             "The settings file " + file_.string() + " holds " + jsonKindInWords(settings) +
                                 " where it should hold an object of named settings, such as {}.",
                             std::string(mendIt));
  }
  return settings;
}

void SettingsStore::save(const Json& settings) const {
  const fs::path folder = file_.has_parent_path() ? file_.parent_path() : fs::path(".");
  try {
    if (file_.has_parent_path() && !fs::exists(file_.parent_path())) makePrivateDirectory(file_.parent_path());
    DurableFile::write(dumpJsonPretty(settings) + "\n", file_);
  } catch (const std::exception& error) {
    throw SettingsStoreError(Cause::unwritable, file_,
                             "The settings file " + file_.string() + " could not be written: " +
                                 writeFailureInWords(error, folder) + ".",
                             "Make sure its folder, " + folder.string() + ", can be written to and has free space.");
  }
}

SettingsStore::FileSays SettingsStore::fileSays(const std::string& key) const {
  Json settings;
  try {
    settings = load();
  } catch (const SettingsStoreError& error) {
    return {false, std::nullopt, error};
  }
  if (settings.empty()) {
    std::error_code error;
    if (!fs::exists(file_, error)) return {};
  }
  const auto found = settings.find(key);
  if (found == settings.end()) return {true, std::nullopt};
  return {true, *found};
}

std::optional<Json> SettingsStore::read(const std::string& key) const {
  FileSays inFile;
  {
    std::lock_guard lock(mutex_);
    inFile = fileSays(key);
    const auto held = HeldSettings::process().held(heldFile_, key);
    // While the file says what it said when the write was refused, or says
    // nothing at all, the hold answers; anything else is someone's edit of
    // the file, which wins.
    if (held && (!inFile.anything || inFile.value == held->fileSaid)) return held->value;
    if (held) HeldSettings::process().release(heldFile_, key);
  }
  if (inFile.problem) {
    ReadProblems listener;
    {
      ReadListener& told = ReadListener::process();
      std::lock_guard lock(told.mutex);
      listener = told.listener;
    }
    if (listener) listener(*inFile.problem);
  }
  return inFile.value;
}

std::vector<std::string> SettingsStore::takeHolds(Json& settings, const std::string& except) const {
  std::vector<std::string> taken;
  for (auto& [key, held] : HeldSettings::process().of(heldFile_)) {
    if (key == except) continue;
    std::optional<Json> now;
    if (const auto found = settings.find(key); found != settings.end()) now = *found;
    if (now == held.fileSaid) {
      settings[key] = std::move(held.value);
      taken.push_back(key);
    } else {
      HeldSettings::process().release(heldFile_, key);
    }
  }
  return taken;
}

void SettingsStore::write(const std::string& key, Json value, Refusal refusal) {
  std::lock_guard lock(mutex_);
  std::optional<std::optional<Json>> fileSaid;  // none: the file could not be read
  std::vector<std::string> taken;
  try {
    Json settings = load();
    fileSaid.emplace();
    if (auto found = settings.find(key); found != settings.end()) *fileSaid = *found;
    taken = takeHolds(settings, key);
    settings[key] = value;
    save(settings);
  } catch (const SettingsStoreError&) {
    if (refusal == Refusal::holdForTheRun) {
      // A file that said nothing keeps what an earlier hold of the key knew of it.
      const auto earlier = HeldSettings::process().held(heldFile_, key);
      std::optional<Json> said = fileSaid ? *fileSaid : earlier ? earlier->fileSaid : std::nullopt;
      HeldSettings::process().hold(heldFile_, key, {std::move(value), std::move(said)});
    }
    throw;
  }
  HeldSettings::process().release(heldFile_, key);
  for (const std::string& written : taken) HeldSettings::process().release(heldFile_, written);
}

std::optional<SettingsStoreError> SettingsStore::problem() const {
  std::lock_guard lock(mutex_);
  try {
    load();
  } catch (const SettingsStoreError& error) {
    return error;
  }
  return std::nullopt;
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
  const bool named = settings.erase(key) != 0;
  const std::vector<std::string> taken = takeHolds(settings, key);
  if (named || !taken.empty()) save(settings);
  HeldSettings::process().release(heldFile_, key);
  for (const std::string& written : taken) HeldSettings::process().release(heldFile_, written);
}

}  // namespace dedava
