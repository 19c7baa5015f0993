// The user's own folders that file and folder panels start in.
#pragma once

#include <filesystem>

namespace dedava {

struct UserFolders {
  // The user's videos folder: XDG_VIDEOS_DIR of the settings base's
  // user-dirs.dirs ("$HOME/…" or an absolute path), else ~/Videos. It may
  // not exist.
  static std::filesystem::path videos();
  // Where a file or folder panel opens when nothing else was chosen: the
  // videos folder when it is a folder, else the home folder; never the
  // process's working folder.
  static std::filesystem::path browsingStart();
};

}  // namespace dedava
