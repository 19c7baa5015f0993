// Where a recording holds speech, found independently of the transcriber so
// that coverage can tell untranscribed speech from silence. A voice-activity
// detector gives one probability per 4096-sample chunk of the prepared
// 16 kHz mono float WAV (its state carried from chunk to chunk); the Silero
// speech-timestamp segmentation with fixed settings turns them into ranges.
#pragma once

#include "media/media_file.h"
#include "speechkit/voice_activity.h"
#include "transcript/transcript_coverage.h"

#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava {

struct SileroSpeechDetector {
  // The identity of the Silero VAD model; results of another detector carry
  // that detector's own identity.
  static constexpr std::string_view detectorIdentity = "silero-vad";

  class UnexpectedAudioFormat : public std::runtime_error {
   public:
    explicit UnexpectedAudioFormat(std::string format);
    const std::string& format() const { return format_; }

   private:
    std::string format_;
  };

  // The fixed segmentation settings stored with every result.
  static const SpeechSegmentationSettings& sidecarSegmentation();

  // "minSpeechDuration=0.15;minSilenceDuration=0.75;..." ("%g" numbers).
  static std::string segmentationDescription(const SpeechSegmentationSettings& settings);

  // What a result of this detector stores as `segmentation`: the settings
  // text, followed by ";" and the detector's own settings when it has any.
  static std::string segmentationText(const VoiceActivityDetector& vad);

  // One probability per chunk of the prepared WAV. Throws
  // UnexpectedAudioFormat for anything but 16 kHz mono float32, the
  // reader's errors for a file that cannot be read, CancelledError (tested
  // before every chunk).
  static std::vector<float> speechProbabilities(const std::filesystem::path& preparedWAV,
                                                const VoiceActivityDetector& vad, const std::stop_token& stopToken = {});

  static TranscriptDetectedSpeech detect(const std::filesystem::path& preparedWAV, const VoiceActivityDetector& vad,
                                         const std::stop_token& stopToken = {});

  // Prepares the WAV in the private temporary folder, runs the default
  // detector (Silero VAD from its installed weights, which `install` puts in
  // place first; its refusal, or VoiceActivityModelMissingError without the
  // weights, comes before any work) and deletes the WAV again, whatever
  // happens.
  static TranscriptDetectedSpeech detect(const MediaFile& media, const SpeechKitModels::Install& install,
                                         const std::stop_token& stopToken = {});

  // detect(media) with the working WAV in `artifactDirectory` and the given detector.
  static TranscriptDetectedSpeech detect(const MediaFile& media, const VoiceActivityDetector& vad,
                                         const std::filesystem::path& artifactDirectory,
                                         const std::stop_token& stopToken = {});
};

}  // namespace dedava
