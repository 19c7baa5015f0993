// The small per-user settings that a desktop keeps outside any project: one
// JSON object of named values in the configuration folder. Reads take the file
// as it is on disk; writes replace it atomically, so a crash leaves the old
// settings or the new ones, never a torn file. A write the file refuses may
// instead be held for the rest of the process: every store that names the
// file then answers the held value for that key, and the next write of the
// file that is saved writes it too, until the file is seen to say something
// else of the key than it said when the write was refused (someone edited it).
// A file that cannot be read, holds no object or is missing says nothing of
// any key, so it ends no hold. A read that the file could not answer for
// that reason, and no hold answered, is told to whoever listens for reads
// (readProblemsTo), so that the person can learn why a setting is back at
// its default.
#pragma once

#include "foundation/json_value.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {

// A refusal of the settings file, said in words: what is wrong with the file
// and what the person can do about it.
class SettingsStoreError : public std::runtime_error {
 public:
  enum class Cause {
    unreadable,   // the file could not be opened or read
    notJson,      // its text is not JSON
    notAnObject,  // it is JSON, but no object of named settings
    unwritable,   // the new settings could not be written
  };
  SettingsStoreError(Cause cause, std::filesystem::path file, std::string problem, std::string remedy);

  Cause cause() const { return cause_; }
  const std::filesystem::path& file() const { return file_; }
  // "The settings file /home/ana/.config/zareve-veduri/settings.json is not
  // valid JSON: it ends at line 1, column 2 before it is complete."
  const std::string& problem() const { return problem_; }
  // "Fix it or remove it to start from defaults."
  const std::string& remedy() const { return remedy_; }

 private:
  Cause cause_;
  std::filesystem::path file_;
  std::string problem_;
  std::string remedy_;
};

class SettingsStore {
 public:
  // What a write that the file refuses leaves behind; the write throws either way.
  enum class Refusal {
    // Nothing: the key reads as the file has it.
    forget,
    // The value: every store of this file answers it for the key until the
    // process ends, a write or removal of the key is saved, or the file is
    // found saying of the key something other than it said when the write
    // was refused (an edit of the file wins). The next saved write of another
    // key writes it too, which ends the hold; a read of a file that cannot be
    // read, holds no object or is missing leaves it held.
    holdForTheRun,
  };

  // Told of each read of a key, through any store, that no hold answered and
  // the file could not (it cannot be opened or read, is not JSON or holds no
  // object; a missing file is no problem), with what kept the file from being
  // read: on the reading thread, once the store has let go of its lock. One
  // listener for the process; none (the default) tells no one.
  using ReadProblems = std::function<void(const SettingsStoreError& problem)>;
  static void readProblemsTo(ReadProblems listener);

  // Locations::config()/"zareve-veduri"/"settings.json".
  static std::filesystem::path defaultFile();
  // The store of this user (the default file).
  static SettingsStore& standard();

  explicit SettingsStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  // The value held for the key (while the file says of the key what it said
  // when the write was refused, or says nothing), else the one stored under
  // it, when it is a text; none when it is absent or holds anything else, and
  // when nothing is held and the file is missing or unreadable.
  std::optional<std::string> string(const std::string& key) const;
  // Stores a text under the key (creating the folder, mode 0700 for a new one)
  // with every value held for other keys that the file does not contradict,
  // and ends the holds it wrote. Throws SettingsStoreError when the file
  // holds no JSON object or cannot be written; the stored settings are then
  // unchanged, and the value is held when `refusal` asks for it.
  void setString(const std::string& key, const std::string& value, Refusal refusal = Refusal::forget);
  // The same for a Boolean: none when the key is absent or holds anything
  // but true or false (a text "true" included).
  std::optional<bool> boolean(const std::string& key) const;
  void setBoolean(const std::string& key, bool value, Refusal refusal = Refusal::forget);
  // What keeps the file from being read now (it cannot be opened or read,
  // its text is not JSON or holds no object); none when it reads or is
  // missing.
  std::optional<SettingsStoreError> problem() const;
  // Takes the key out of the file, writing the held values of other keys as
  // a write does, and ends any hold of it; a refused removal throws and
  // leaves a hold as it was.
  void remove(const std::string& key);

 private:
  // What a read of the file says of one key (settings_store.cpp).
  struct FileSays;

  // The stored object; an absent file is an empty one. Throws SettingsStoreError.
  Json load() const;
  // The settings in the file's text. Throws SettingsStoreError.
  Json parsed(const std::string& text) const;
  void save(const Json& settings) const;
  FileSays fileSays(const std::string& key) const;
  // The key's value as it reads now: held while the file says of the key what
  // it said when the write was refused, or says nothing, else from the file;
  // none when neither has it.
  std::optional<Json> read(const std::string& key) const;
  // Puts into `settings` the value of every hold of the file but `except`'s
  // that the settings do not contradict, and ends the others (an edit of the
  // file won); the keys it put.
  std::vector<std::string> takeHolds(Json& settings, const std::string& except) const;
  // Saves the value under the key, or holds it when the file refuses and
  // `refusal` asks for it.
  void write(const std::string& key, Json value, Refusal refusal);

  std::filesystem::path file_;
  // The file as the holds of the process name it.
  std::filesystem::path heldFile_;
  mutable std::mutex mutex_;
};

}  // namespace dedava
