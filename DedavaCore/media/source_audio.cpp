#include "media/source_audio.h"

#include "media/audio_channel_routing.h"
#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/locations.h"
#include "foundation/uuid.h"
#include "media/analysis_audio.h"
#include "media/scratch_capacity.h"
#include "foundation/process_liveness.h"
#include "media/mapped_float_wav.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dedava {

namespace fs = std::filesystem;

namespace {

void removeQuietly(const fs::path& file) {
  HeldFolder::removeFilePath(file);
}

bool isArtifactExtension(std::string_view extension) {
  return std::find(SourceAudio::artifactExtensions.begin(), SourceAudio::artifactExtensions.end(), extension) !=
         SourceAudio::artifactExtensions.end();
}

}  // namespace

std::string SourceAudio::artifactPrefixOfThisProcess() {
  return std::string(artifactNamePrefix) + formatInteger(::getpid()) + "-";
}

fs::path SourceAudio::artifactURL(const fs::path& directory, std::string_view pathExtension) {
  if (!isArtifactExtension(pathExtension)) {
    throw std::invalid_argument("\"" + std::string(pathExtension) +
                                "\" is no extension of the speech-audio files the start-up sweep removes");
  }
  return directory / (artifactPrefixOfThisProcess() + Uuid::random().text() + "." + std::string(pathExtension));
}

std::optional<std::int32_t> SourceAudio::artifactOwner(std::string_view fileName) {
  if (!fileName.starts_with(artifactNamePrefix)) return std::nullopt;
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || !isArtifactExtension(fileName.substr(dot + 1))) return std::nullopt;
  std::string_view rest = fileName.substr(artifactNamePrefix.size());
  std::string_view digits = rest.substr(0, rest.find('-'));
  // Digits only: no sign, no blanks.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto value = parseInteger(digits);
  if (!value || *value <= 0 || *value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

void SourceAudio::removeOrphanedArtifacts(const fs::path& directory,
                                          const std::function<bool(std::int32_t)>& isProcessAlive) {
  auto listing = HeldFolder::listed(directory);
  if (!listing) return;
  for (const std::string& name : listing->names) {
    auto owner = artifactOwner(name);
    if (!owner) continue;
    bool alive = isProcessAlive ? isProcessAlive(*owner) : processIsAlive(*owner);
    if (alive) continue;
    // A link itself goes, never its target; a folder stays.
    listing->folder.removeFile(name);
  }
}

std::string SourceAudio::polarityNotice(std::string_view fileName) {
  return std::string(fileName) +
         "'s two channels cancel when mixed to mono (one is wired in reverse polarity), "
         "so speech was read with the second channel flipped. A mono speaker will play it near-silent.";
}

SourceAudio::PreparedAudio SourceAudio::losslessWAV(const MediaFile& media, LosslessAudioConsumer consumer,
                                                    const fs::path& artifactDirectory,
                                                    const FFmpegTool::ProgressCallback& progress,
                                                    const std::stop_token& stopToken) {
  if (!std::isfinite(media.duration)) {
    throw std::invalid_argument("The length of " + media.url.filename().string() +
                                " could not be read, so its audio was not prepared. Check that the file plays, "
                                "then add it again.");
  }
  removeOrphanedArtifacts(artifactDirectory);
  double duration = std::max(media.duration, 0.0);
  bool forDiarizer = consumer == LosslessAudioConsumer::diarizer;
  std::int64_t bytes = forDiarizer ? ScratchCapacity::diarizationArtifactBytes(duration)
                                   : ScratchCapacity::speechDetectionArtifactBytes(duration);
  ScratchCapacity::require(bytes, artifactDirectory, forDiarizer ? "Speaker identification" : "Speech detection");
  if (stopToken.stop_requested()) throw CancelledError();

  // Made empty, exclusively and private (0600) before ffmpeg fills it.
  fs::path working = createPrivateFile(artifactDirectory, artifactPrefixOfThisProcess(), ".wav");
  AudioChannelRouting routing;
  try {
    if (progress) progress(0);
    routing = FFmpegTool::extractDiarizationAudio(media.url, working, duration, progress, stopToken);
  } catch (...) {
    removeQuietly(working);
    throw;
  }

  PreparedAudio prepared;
  prepared.path = working.string();
  prepared.cleanupURL = working;
  if (routing.kind == AudioChannelRouting::Kind::invertedPair) {
    prepared.polarityNotice = polarityNotice(media.url.filename().string());
  }
  std::optional<double> decodedSeconds;
  try {
    MappedFloatWAV wav(working);
    decodedSeconds = static_cast<double>(wav.count()) / MappedFloatWAV::sampleRate;
  } catch (const std::exception&) {
    // The reader names the problem when the caller opens the file.
  }
  if (decodedSeconds) {
    prepared.timelineMismatch = FFmpegTool::audioTimelineMismatch(media.url, *decodedSeconds, stopToken);
  }
  if (stopToken.stop_requested()) {
    removeQuietly(working);
    throw CancelledError();
  }
  return prepared;
}

}  // namespace dedava
