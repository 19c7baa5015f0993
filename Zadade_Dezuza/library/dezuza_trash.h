// Moving a file or folder to the user's Trash the way freedesktop.org file
// managers do, so the user can put it back from the file manager: the item
// goes to "files/" of a trash folder and a "<name>.trashinfo" record in
// "info/" names its original place and the deletion time. The trash folder
// is the user's ($XDG_DATA_HOME/Trash) for an item on the same volume as the
// data folder, else the volume's "<top>/.Trash/<uid>" (where ".Trash" is a
// sticky folder and no link) or "<top>/.Trash-<uid>". Nothing is ever copied.
#pragma once

#include "foundation/json_value.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace dedava::dezuza {

// "Couldn't move <name> to the Trash: <system text>."
class DezuzaTrashError : public std::runtime_error {
 public:
  DezuzaTrashError(const std::filesystem::path& item, int errorNumber);
  int errorNumber() const { return errorNumber_; }

 private:
  int errorNumber_;
};

struct DezuzaTrash {
  DezuzaTrash() = delete;

  // Moves the item (a link itself, never what it points to) and returns its
  // place in the Trash. The record is created first, exclusively, which
  // reserves the name ("Talk", then "Talk.2", "Talk.3"…); when the move then
  // fails the record is removed again and the item stays where it was.
  // Throws DezuzaTrashError.
  static std::filesystem::path move(const std::filesystem::path& item,
                                    TimePoint deletedAt = std::chrono::system_clock::now());

  // The trash folder an item at that path goes to (created when missing).
  // Throws DezuzaTrashError.
  static std::filesystem::path folderFor(const std::filesystem::path& item);
};

}  // namespace dedava::dezuza
