/*
 * Writes the side files first, then claims one stem for all suffixes and publishes, so a writer
 * that throws leaves nothing claimed or published.
 */
#include "rendering/staged_export.h"

#include <utility>

namespace dedava::StagedExport {

namespace fs = std::filesystem;

std::string mediaSuffix(const fs::path& media) { return media.extension().string(); }

std::map<std::string, fs::path> publishWithSideFiles(ExportStaging& staging, const fs::path& stagedMedia,
                                                     const std::vector<SideFile>& sideFiles) {
  const std::string stem = stagedMedia.stem().string();
  const std::string media = mediaSuffix(stagedMedia);
  std::vector<std::string> suffixes{media};
  std::vector<std::pair<std::string, fs::path>> files{{media, stagedMedia}};
  for (const SideFile& side : sideFiles) {
    // Only the last extension is replaced: "a.b.mp4" with ".srt" becomes "a.b.srt".
    const fs::path staged = stagedMedia.parent_path() / (stem + side.suffix);
    side.write(staged);
    suffixes.push_back(side.suffix);
    files.emplace_back(side.suffix, staged);
  }
  auto claimed = staging.claim(stem, suffixes);
  staging.publish(files);
  return claimed;
}

}  // namespace dedava::StagedExport
