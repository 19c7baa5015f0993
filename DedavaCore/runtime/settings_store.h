// The small per-user settings that a desktop keeps outside any project: one
// JSON object of named values in the configuration folder. Reads take the file
// as it is on disk; writes replace it atomically, so a crash leaves the old
// settings or the new ones, never a torn file.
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
  // Locations::config()/"zareve-veduri"/"settings.json".
  static std::filesystem::path defaultFile();
  // The store of this user (the default file).
  static SettingsStore& standard();

  explicit SettingsStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  // The value stored under the key when it is a text; none when it is absent
  // or holds anything else, and when the file is missing or unreadable.
  std::optional<std::string> string(const std::string& key) const;
  // Stores a text under the key (creating the folder, mode 0700 for a new one).
  // Throws SettingsStoreError when the file holds no JSON object or cannot be
  // written; the stored settings are then unchanged.
  void setString(const std::string& key, const std::string& value);
  // The same for a Boolean: none when the key is absent or holds anything
  // but true or false (a text "true" included).
  std::optional<bool> boolean(const std::string& key) const;
  void setBoolean(const std::string& key, bool value);
  void remove(const std::string& key);

 private:
  // The stored object; an absent file is an empty one. Throws SettingsStoreError.
  Json load() const;
  void save(const Json& settings) const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

}  // namespace dedava
