// What a file or folder panel takes when the person confirms it, decided
// from what the panel holds then: the text of its name field, the folder it
// shows, the entries selected in its list, and whether the person last typed
// in the field or picked in the list.
//
// The panel itself selects in its list whatever the field's text names as
// the text grows key by key, and it leaves those entries selected when the
// keys reach the field before the panel counts the field as focused (the
// first keys typed as the panel appears): the list then holds every folder
// the typed path passed through ("/", "/home", …) besides the one typed.
// So the list is never taken for what the field says.
//
// A folder panel takes the one folder its field names (the panel writes a
// folder picked in its list into the field), or the folder it shows when the
// field is empty. The open panel (files and folders, several at a time)
// takes what the field names when the person typed last; folders picked in
// its list show no name in the field, so when the person picked last it
// takes the picks among the entries it shows.
//
// Names resolve as the panel resolves them: a name of an entry in the shown
// folder as that entry, "~" and "~user" as homes, a relative path from the
// shown folder, several names each in double quotes; "." steps, doubled
// and trailing slashes dropped. Qt-free; the file system is asked through
// `FileSystem`.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaPanelChoice {
  DezuzaPanelChoice() = delete;

  enum class Kind {
    oneFolder,        // a folder panel: one folder
    filesAndFolders,  // the open panel: files and folders, several
  };

  // Where the person's last input in the panel went.
  enum class LastInput { none, nameField, list };

  // What the panel holds as the person confirms it.
  struct Confirmed {
    std::string nameField;
    std::filesystem::path shownFolder;
    std::vector<std::filesystem::path> selected;  // in the list's order
    LastInput last = LastInput::none;
  };

  struct FileSystem {
    std::function<bool(const std::filesystem::path&)> exists;
    std::function<bool(const std::filesystem::path&)> isDirectory;
    // The home of the user named, the person's own for ""; none when no such user.
    std::function<std::optional<std::filesystem::path>(const std::string& user)> homeOf;
    static FileSystem real();
  };

  // The places the name field's text names, resolved as the panel resolves
  // them; none for an empty field.
  static std::vector<std::filesystem::path> named(const std::string& nameField,
                                                  const std::filesystem::path& shownFolder,
                                                  const FileSystem& fileSystem = FileSystem::real());

  // What the panel takes: the places, in order. Empty when it takes nothing
  // of itself: the field holds "..", names something that is not there (or,
  // in a folder panel, no folder or several), and the panel goes its own way
  // with what `decidingInput` names (up a folder, or saying what is missing).
  static std::vector<std::filesystem::path> taken(Kind kind, const Confirmed& confirmed,
                                                  const FileSystem& fileSystem = FileSystem::real());
  // Whether the field or the list holds the person's choice.
  static LastInput decidingInput(Kind kind, const Confirmed& confirmed);
};

}  // namespace dedava::dezuza
