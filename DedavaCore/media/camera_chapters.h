// Action cameras split one long recording into numbered chapter files. The
// importer plans which dropped files are chapters of one recording, writes a
// concat manifest beside the joined file's place in the media cache, and the
// join itself runs when inspection first asks for the joined file (and again
// whenever the cache has lost it). One join runs at a time in the process.
#pragma once

#include "media/ffmpeg_tool.h"
#include "media/media_cache.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

class SpannedRecordingError : public std::runtime_error {
 public:
  enum class Kind { chapterMissing, insufficientSpace, joinFailed, durationMismatch, mismatchedChapters };

  static SpannedRecordingError chapterMissing(const std::filesystem::path& chapter);
  static SpannedRecordingError insufficientSpace(const std::string& name, std::int64_t neededBytes,
                                                 std::int64_t freeBytes, const std::filesystem::path& directory);
  static SpannedRecordingError joinFailed(const std::string& name, const std::string& detail);
  static SpannedRecordingError durationMismatch(const std::string& name, double joinedSeconds,
                                                double chaptersSeconds);
  static SpannedRecordingError mismatchedChapters(const std::string& name, const std::filesystem::path& first,
                                                  const std::filesystem::path& other);

  Kind kind() const { return kind_; }
  // The joined file's name, or for chapterMissing the chapter's path.
  const std::string& subject() const { return subject_; }
  const std::string& detail() const { return detail_; }

 private:
  SpannedRecordingError(Kind kind, std::string subject, std::string detail, const std::string& text);
  Kind kind_;
  std::string subject_;
  std::string detail_;
};

struct SpannedRecording {
  SpannedRecording() = delete;

  struct ChapterSet {
    std::vector<std::filesystem::path> chapters;  // in chapter order, two or more
    std::filesystem::path joinedURL;
    bool operator==(const ChapterSet&) const = default;
  };

  // A hole in one recording's chapter numbering.
  struct Gap {
    std::filesystem::path before;
    std::filesystem::path after;
    bool operator==(const Gap&) const = default;
  };

  struct Plan {
    // The input in order; the first chapter of a set stands replaced by the
    // set's joined file and its other chapters are left out.
    std::vector<std::filesystem::path> urls;
    std::vector<ChapterSet> sets;  // in the order of their first chapters
    std::vector<Gap> gaps;         // by the path of `before`
  };

  struct Chapter {
    std::string recording;  // "GOPR0012", "GX0012", "GH0012"
    int chapter = 0;
    bool operator==(const Chapter&) const = default;
  };

  enum class RestoreOutcome {
    notJoinedFile,  // no manifest beside it: nothing to do
    present,        // the file is there (perhaps joined by another caller meanwhile)
    joined,         // joined now from its manifest
  };

  static constexpr std::string_view manifestFileName = "chapters.ffconcat";
  // Room kept free beyond the chapters' own size while joining.
  static constexpr std::int64_t workingMarginBytes = 2147483648;

  // Reads only the chapters' quick content hashes; writes nothing.
  static Plan plan(const std::vector<std::filesystem::path>& urls, const MediaCache& cache);
  // Writes the manifest into the joined file's folder unless the joined file exists.
  static void prepare(const ChapterSet& set);
  // Joins the chapters named in the manifest beside a missing joined file.
  // The manifest may sit on an external drive and is checked before use: it
  // must name, by absolute path, existing chapter files of one recording in
  // one folder, in order, whose content is the one the joined file's folder
  // was named after.
  static RestoreOutcome restoreIfMissing(const std::filesystem::path& url, const std::stop_token& stopToken = {});

  // <cache root>/joined/<digest of the chapters' quick hashes>/<first chapter's
  // name> (<N> chapters).mp4; none when a chapter cannot be hashed.
  static std::optional<std::filesystem::path> joinedURL(const std::vector<std::filesystem::path>& chapters,
                                                        const MediaCache& cache);
  static std::optional<Chapter> goProChapter(const std::filesystem::path& url);
  static std::string manifest(const std::vector<std::filesystem::path>& chapters);
  static std::vector<std::filesystem::path> chapters(std::string_view inManifest);
  static FFmpegCommand joinCommand(const std::string& ffmpeg, const std::filesystem::path& manifest,
                                   const std::filesystem::path& output, const std::optional<std::string>& videoCodec);

  // The checks of a join, apart for testing.
  static void requireFreeSpace(const std::string& name, std::int64_t chapterBytes, std::int64_t freeBytes,
                               const std::filesystem::path& directory,
                               std::int64_t marginBytes = workingMarginBytes);
  static bool durationWithinTolerance(double joinedSeconds, double chaptersSeconds, std::size_t chapterCount);

  // Serves joins one at a time, in the order callers arrived. Waiting cannot
  // be cancelled; a caller checks for a stop request once it has its turn.
  class JoinGate {
   public:
    void acquire();
    void release();

   private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;
  };
  static JoinGate& gate();
};

}  // namespace dedava
