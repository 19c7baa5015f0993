// The temporary lossless working file that speaker identification and speech
// detection read: a recording's sound as 16 kHz mono 32-bit float WAV, made
// after a scratch-space check, with the polarity and timeline verdicts found
// on the way. Also the one naming of temporary speech-audio files and the
// sweep of those left behind by processes that have ended.
#pragma once

#include "media/audio_timeline.h"
#include "media/ffmpeg_tool.h"
#include "media/media_file.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace dedava {

struct SourceAudio {
  enum class LosslessAudioConsumer { diarizer, speechDetector };

  struct PreparedAudio {
    std::string path;
    std::optional<std::filesystem::path> cleanupURL;  // the caller deletes it when done
    std::optional<AudioTimelineMismatch> timelineMismatch;
    std::optional<std::string> polarityNotice;
    bool operator==(const PreparedAudio&) const = default;
  };

  static constexpr std::string_view artifactNamePrefix = "dedava-speech-audio-pid";
  // The extensions of those files: working WAVs, the diarizer's raw samples
  // and the float samples audio-source matching keeps. The sweep takes
  // every one of them, so a name is made with one of these only.
  static constexpr std::array<std::string_view, 3> artifactExtensions{"wav", "raw", "f32"};

  // Writes the working WAV into `artifactDirectory` (the callers pass the
  // private temporary folder, Locations::privateTemporary()). Sweeps orphaned
  // files first and checks the scratch space before anything is written.
  // Throws ScratchSpaceRefusal, std::invalid_argument for a duration that is
  // not a finite number, the decode's errors (FFmpegError, CancelledError,
  // ...) and std::filesystem::filesystem_error when the file cannot be made.
  // After any failure no working file is left behind.
  static PreparedAudio losslessWAV(const MediaFile& media, LosslessAudioConsumer consumer,
                                   const std::filesystem::path& artifactDirectory,
                                   const FFmpegTool::ProgressCallback& progress = {},
                                   const std::stop_token& stopToken = {});

  // A new, unused name "dedava-speech-audio-pid<pid>-<UUID>.<extension>" in
  // the folder. Creates nothing. An extension outside `artifactExtensions`
  // throws std::invalid_argument: the sweep would never remove its files.
  static std::filesystem::path artifactURL(const std::filesystem::path& directory, std::string_view pathExtension);

  // The name's beginning for this process: "dedava-speech-audio-pid<pid>-".
  static std::string artifactPrefixOfThisProcess();

  // Deletes the speech-audio files in the folder (not below it), with any of
  // `artifactExtensions`, whose creating process has ended. Unlinks names and never
  // follows a link; never fails.
  static void removeOrphanedArtifacts(const std::filesystem::path& directory,
                                      const std::function<bool(std::int32_t)>& isProcessAlive = {});

  // The process id in an artifact's name, or none for any other name.
  static std::optional<std::int32_t> artifactOwner(std::string_view fileName);

  // "<name>'s two channels cancel when mixed to mono ..."
  static std::string polarityNotice(std::string_view fileName);
};

}  // namespace dedava
