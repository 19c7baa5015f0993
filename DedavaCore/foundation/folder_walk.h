// The walk over everything below a folder that this program keeps only
// folders and plain files in (a session's package): each folder is listed
// through a descriptor opened from its parent's without following a link,
// one open folder per level, so the memory it takes grows with the depth
// alone and a path of any length is reached. A folder nested deeper, or
// more entries, than such a folder may hold are refused rather than walked.
#pragma once

#include <cstddef>
#include <filesystem>

namespace dedava {

struct FolderWalk {
  // How far a walk goes before it refuses what it found.
  struct Bounds {
    // Folders below the walked one, counted from it (its own entries lie at 1).
    std::size_t depth = 32;
    // Entries below the walked one, at every depth together.
    std::size_t entries = 1'000'000;
  };

  // Returns when everything below `folder`, at any depth, is a folder or a
  // plain file; the folder itself is opened as its path leads (a person may
  // keep it behind a link), and an absent folder or a file in its place has
  // nothing below it. Otherwise throws, for the first entry found, the
  // DurableFileError of the reads (error number 0): "it is a link, and only
  // what lies inside <folder> is read", "it is a FIFO, not a file" (a device,
  // a socket); "it cannot be listed: <reason>" for a folder that cannot be
  // opened or read and "its kind cannot be told: <reason>" for an entry whose
  // status cannot be read, as neither can be checked; "it lies more than
  // <depth> folders deep inside <folder>" for the first folder past the
  // bound and "it holds more than <entries> entries" (naming `folder`) once
  // the walk has counted one more.
  static void refuseAllButFilesBelow(const std::filesystem::path& folder, Bounds bounds);
  static void refuseAllButFilesBelow(const std::filesystem::path& folder) { refuseAllButFilesBelow(folder, Bounds{}); }
};

}  // namespace dedava
