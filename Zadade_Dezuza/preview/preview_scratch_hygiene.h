// The scratch folders of preview copy builds: each build makes a folder
// ".preview-build-<UUID>" in the preview folder with an "owner" file naming
// the process that made it (its id and start time in microseconds), and a
// sweep removes folders whose owner is gone at once, and folders of a live
// or unknown owner after an hour without changes, never the sweeping
// process's own. Also the free-space rule a build applies before it writes.
#pragma once

#include "foundation/process_liveness.h"
#include "media/file_times.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

struct DezuzaPreviewScratchHygiene {
  static constexpr std::string_view scratchPrefix = ".preview-build-";
  static constexpr std::string_view ownerFileName = "owner";
  static constexpr double staleAgeSeconds = 3600;
  static constexpr std::size_t ownerReadLimit = 256;
  static constexpr std::int64_t workingMarginBytes = 2147483648;

  struct ScratchOwner {
    std::int32_t pid = 0;
    std::int64_t startMicroseconds = 0;

    // The running process's owner, or none when its start time can't be read.
    static std::optional<ScratchOwner> of(std::int32_t pid);
    // The owner file's text parsed: "<pid>\t<start>\n"; none when not exactly that.
    static std::optional<ScratchOwner> fromRecord(std::string_view record);
    std::string record() const;
    bool operator==(const ScratchOwner&) const = default;
  };

  enum class ScratchOwnerState { mine, orphaned, live, unknown };

  // What the sweep asks of the system, replaceable in tests.
  struct System {
    std::function<bool(std::int32_t)> isProcessAlive;
    std::function<std::optional<ScratchOwner>(std::int32_t)> ownerOf;
    FileTimesReader fileTimes;
    std::function<FileTimes::Clock::time_point()> now;
    static System real();
  };

  static ScratchOwnerState scratchOwnerState(const std::filesystem::path& ownerFile,
                                             const std::optional<ScratchOwner>& current,
                                             const System& system = System::real());
  // Whether a folder name is a scratch folder's: the prefix and a UUID.
  static bool isScratchFolderName(std::string_view name);
  // Removes left-behind scratch folders directly inside the preview folder.
  // Reports nothing and throws nothing; links are removed, never followed.
  static void sweepOrphanedScratch(const std::filesystem::path& previewFolder, const System& system = System::real());
  // None when free space covers the plan and the working margin, else the sentence.
  static std::optional<std::string> capacityShortfall(std::int64_t planBytes, std::int64_t freeBytes,
                                                      const std::string& disk,
                                                      std::int64_t marginBytes = workingMarginBytes);
};

}  // namespace dedava::dezuza
