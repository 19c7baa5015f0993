// Clip edits and session folders for the clip editor's tests: a real session
// folder with a package inside, edits that differ in every field, and the
// bytes of "moment-edits.json".
#pragma once

#include "clipeditor/dezuza_moment_edit_store.h"
#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "testsupport/test_folder.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace dedava::dezuza::testing {

// The edit the clip detail view starts a clip with.
inline DezuzaMomentEdit defaultEdit(double start, double end) {
  return DezuzaMomentEdit::make(start, end, {}, ExportPreset::ID::vertical, DezuzaMomentFrameChoice::source, true,
                                CaptionStyle::ID::electricBlue, {});
}

// An edit with a caption correction and a framing override.
inline DezuzaMomentEdit detailedEdit(double start, double end) {
  ReframeOverride framing;
  framing.time = start + 1;
  return DezuzaMomentEdit::make(start, end, {DezuzaCaptionWordEdit{3, 1, "teh", "the"}}, ExportPreset::ID::x,
                                DezuzaMomentFrameChoice::square11, false, CaptionStyle::ID::karaokeGlow, {framing});
}

// A session folder (with its package inside, as the library keeps it).
inline std::filesystem::path freshSessionFolder(std::string_view prefix) {
  std::filesystem::path folder = dedava::testing::freshTestFolder(prefix) / "Talk";
  std::filesystem::create_directories(folder / "Talk.dedavaproj");
  return folder;
}

// Writes the file as another program (or an older build) might have left it.
inline void writeEditsFile(const std::filesystem::path& sessionFolder, const Json& object) {
  DurableFile::write(dumpJsonPretty(object), DezuzaMomentEditStore::url(sessionFolder));
}

inline std::string storedBytes(const std::filesystem::path& sessionFolder) {
  return DurableFile::read(DezuzaMomentEditStore::url(sessionFolder), dedava::testing::anyTestFile());
}

// Names in the folder other than the package: the edits file and anything a
// save left behind.
inline std::vector<std::string> looseFiles(const std::filesystem::path& sessionFolder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(sessionFolder)) {
    if (entry.path().extension() != ".dedavaproj") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace dedava::dezuza::testing
