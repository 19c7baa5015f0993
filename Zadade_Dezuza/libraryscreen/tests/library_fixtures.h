// Library entries for the screen's tests: a named session in a made-up
// projects root, with its counts set by the test, and an export record; the
// calendar and the moment the screen is looked at.
#pragma once

#include "library/dezuza_calendar.h"
#include "library/dezuza_library_entry.h"

#include <chrono>
#include <string>

namespace dedava::dezuza::testing {

inline const DezuzaCalendar utc("UTC");
inline const TimePoint noon = std::chrono::sys_days(std::chrono::year(2026) / 3 / 14) + std::chrono::hours(12);

inline DezuzaLibraryEntry sessionNamed(const std::string& name,
                                       TimePoint modifiedAt = DezuzaLibraryEntry::distantPast) {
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

}  // namespace dedava::dezuza::testing
