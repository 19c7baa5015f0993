// Where the application's child services (the local language-model server,
// the speech helper, the token counter) keep their log and process-id files.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace dedava {

struct ServiceLogLocation {
  ServiceLogLocation() = delete;

  // Locations::logs(); reading it creates nothing.
  static std::filesystem::path directory();
  // directory() with the file name appended.
  static std::filesystem::path url(std::string_view fileName);
  // Creates the parent folder of each file, in order, with the missing
  // folders above it; the folders it creates are private (0700), folders
  // already there keep their permissions. The first failure stops the walk
  // and is thrown (std::filesystem::filesystem_error); folders made before it stay.
  // Each folder is reached as HeldFolder::reach reaches it.
  static void prepareDirectories(const std::vector<std::filesystem::path>& files);
};

}  // namespace dedava
