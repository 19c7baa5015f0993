// Showing files to the user: the file manager opened on a file's folder with
// the file selected (org.freedesktop.FileManager1 on the session bus, else
// the folder opened), and a file opened with its default application.
#pragma once

#include <filesystem>
#include <vector>

namespace dedava::dezuza {

struct DezuzaFileManager {
  // Asks the file manager to select the files; when none answers on the
  // session bus, opens the first file's folder instead (the answer comes on
  // the application's thread, which must run its event loop). False when no
  // request could be made.
  static bool reveal(const std::vector<std::filesystem::path>& files);
  // Opens the file with the application the desktop chooses for it.
  static bool open(const std::filesystem::path& file);
};

}  // namespace dedava::dezuza
