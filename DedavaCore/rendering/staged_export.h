// The last steps of every clip export, shared by the application's export run
// and the clip-export program: the files written beside the rendered media
// file in the staging folder, one stem claimed in the destination for all of
// them, and all published together.
#pragma once

#include "rendering/export_staging.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dedava::StagedExport {

// A file written beside the staged media file: its suffix (".srt") and what
// writes it to the path it is given (atomically).
struct SideFile {
  std::string suffix;
  std::function<void(const std::filesystem::path&)> write;
};

// Writes each side file to the staged media file's name with its extension
// replaced by the suffix, claims the media file's stem for "." + its
// extension and the side files' suffixes, in this order, and publishes them
// in the same order. Returns the final URL of each suffix. Throws what the
// writers, the claim and the publish throw; the caller discards the staging.
std::map<std::string, std::filesystem::path> publishWithSideFiles(ExportStaging& staging,
                                                                  const std::filesystem::path& stagedMedia,
                                                                  const std::vector<SideFile>& sideFiles);

// "." + the file's extension without its dot ("" when it has none).
std::string mediaSuffix(const std::filesystem::path& media);

}  // namespace dedava::StagedExport
