// The small per-user settings that a desktop keeps outside any project: one
// JSON object of named values in the configuration folder. Reads take the file
// as it is on disk; writes replace it atomically, so a crash leaves the old
// settings or the new ones, never a torn file. A write the file refuses may
// instead be held for the rest of the process: every store that names the
// file then answers the held value for that key, until the file is seen to
// say something else of the key than it said when the write was refused
// (someone edited it), or a write of the key is saved.
#pragma once

#include "foundation/json_value.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace dedava {

class SettingsStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SettingsStore {
 public:
  // What a write that the file refuses leaves behind; the write throws either way.
  enum class Refusal {
    // Nothing: the key reads as the file has it.
    forget,
    // The value: every store of this file answers it for the key until the
    // process ends, a write or removal of the key is saved, or a read finds
    // the file saying of the key something other than it said when the write
    // was refused (an edit of the file wins). Saves of other keys leave it
    // held and do not write it.
    holdForTheRun,
  };

  // Locations::config()/"zareve-veduri"/"settings.json".
  static std::filesystem::path defaultFile();
  // The store of this user (the default file).
  static SettingsStore& standard();

  explicit SettingsStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  // The value held for the key (while the file says of the key what it said
  // when the write was refused), else the one stored under it, when it is a
  // text; none when it is absent or holds anything else, and when nothing is
  // held and the file is missing or unreadable.
  std::optional<std::string> string(const std::string& key) const;
  // Stores a text under the key (creating the folder, mode 0700 for a new one)
  // and ends any hold of the key. Throws SettingsStoreError when the file
  // holds no JSON object or cannot be written; the stored settings are then
  // unchanged, and the value is held when `refusal` asks for it.
  void setString(const std::string& key, const std::string& value, Refusal refusal = Refusal::forget);
  // The same for a Boolean: none when the key is absent or holds anything
  // but true or false (a text "true" included).
  std::optional<bool> boolean(const std::string& key) const;
  void setBoolean(const std::string& key, bool value, Refusal refusal = Refusal::forget);
  // Takes the key out of the file and ends any hold of it; a refused removal
  // throws and leaves a hold as it was.
  void remove(const std::string& key);

 private:
  // The stored object; an absent file is an empty one. Throws SettingsStoreError.
  Json load() const;
  void save(const Json& settings) const;
  // The key's value in the file; none when the file does not name it or cannot be read.
  std::optional<Json> fileValue(const std::string& key) const;
  // The key's value as it reads now: held while the file says of the key what
  // it said when the write was refused, else from the file; none when neither
  // has it or the file cannot be read.
  std::optional<Json> read(const std::string& key) const;
  // Saves the value under the key, or holds it when the file refuses and
  // `refusal` asks for it.
  void write(const std::string& key, Json value, Refusal refusal);

  std::filesystem::path file_;
  // The file as the holds of the process name it.
  std::filesystem::path heldFile_;
  mutable std::mutex mutex_;
};

}  // namespace dedava
