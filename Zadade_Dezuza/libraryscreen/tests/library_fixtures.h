// Library entries for the screen's tests: a named session in a made-up
// projects root, with its counts set by the test, and an export record.
#pragma once

#include "library/dezuza_library_entry.h"

#include <string>

namespace dedava::testing {

inline DezuzaLibraryEntry sessionNamed(const std::string& name, TimePoint modifiedAt = DezuzaLibraryEntry::distantPast) {
  DezuzaLibraryEntry entry;
  entry.containerURL = std::filesystem::path("/library") / name;
  entry.packageURL = entry.containerURL / (name + ".dedava");
  entry.name = name;
  entry.modifiedAt = modifiedAt;
  entry.sourceCount = 1;
  return entry;
}

// A clip export whose media file is not looked at.
inline DezuzaExportRecord exportRecord() {
  DezuzaExportRecord record;
  record.mediaPath = "/exports/clip.mp4";
  return record;
}

}  // namespace dedava::testing
