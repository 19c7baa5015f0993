// What a timeline export hands back to the window: the files it published,
// the reasons a format was left out, and the short report shown afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

struct DezuzaTimelineExportResult {
  std::filesystem::path fcpxmlURL;
  std::optional<std::filesystem::path> xmlURL;
  std::optional<std::string> xmlLeftOutReason;  // set exactly when xmlURL is not
  std::optional<std::filesystem::path> edlURL;
  std::optional<std::string> edlLeftOutReason;  // set exactly when edlURL is not
  std::filesystem::path provenanceURL;
  std::int64_t cutCount = 0;
  double timelineFPS = 0;
  bool edlDropFrame = false;

  // FCPXML, then the Premiere XML and the EDL when written, then the sidecar.
  std::vector<std::filesystem::path> outputURLs() const;
  // Sentences joined by one blank: what was written, how to open it, and why
  // a format was left out.
  std::string userReport() const;

  bool operator==(const DezuzaTimelineExportResult&) const = default;
};

}  // namespace dedava
