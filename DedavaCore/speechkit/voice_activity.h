// Voice-activity detection: a streaming detector that gives one speech
// probability per 4096-sample chunk of 16 kHz mono audio, carrying its state
// from chunk to chunk, and the segmentation that turns those probabilities
// into speech ranges.
#pragma once

#include "speechkit/speech_kit_models.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {

// The state carried from one chunk to the next; its meaning is the detector's.
using VoiceActivityState = std::vector<float>;

class VoiceActivityDetector {
 public:
  static constexpr std::size_t chunkSamples = 4096;
  static constexpr int sampleRate = 16000;

  struct ChunkResult {
    float probability = 0;  // 0...1
    VoiceActivityState state;
  };

  virtual ~VoiceActivityDetector() = default;

  // Stored with every result as the detector that found the speech.
  virtual std::string identity() const = 0;
  // The detector's own fixed settings as one line, or "" when it has none
  // beyond the segmentation settings.
  virtual std::string settingsDescription() const = 0;
  // The probability from which a chunk counts as speech.
  virtual float activationThreshold() const = 0;

  virtual VoiceActivityState initialState() const = 0;
  // One chunk of at most chunkSamples samples (the last one of a file may be
  // shorter) with the state after the previous chunk.
  virtual ChunkResult process(std::span<const float> chunk, const VoiceActivityState& state) const = 0;
};

// Speech detection cannot run: the voice-activity model is not installed.
class VoiceActivityModelMissingError : public std::runtime_error {
 public:
  explicit VoiceActivityModelMissingError(const std::filesystem::path& expected);
  const std::filesystem::path& expected() const { return expected_; }

 private:
  std::filesystem::path expected_;
};

// The environment variable through which a developer picks the energy
// detector ("energy") instead of Silero VAD, for example on a machine without
// the weights. Nothing else ever picks it.
inline constexpr const char* voiceActivityDetectorVariable = "DEDAVA_VOICE_ACTIVITY_DETECTOR";

// Silero VAD from its installed weights (a model that is there but does not
// load throws OnnxModelError), which `install`, when given, puts in place
// first (its refusal is thrown as it is). Without them, throws
// VoiceActivityModelMissingError. The energy detector when the developer
// asked for it through voiceActivityDetectorVariable, and weights a developer
// configured, need nothing installed.
std::unique_ptr<VoiceActivityDetector> makeDefaultVoiceActivityDetector(const SpeechKitModels::Install& install = {},
                                                                        const std::stop_token& stopToken = {});

struct SpeechSegmentationSettings {
  double minSpeechDuration = 0.25;
  double minSilenceDuration = 0.1;
  double maxSpeechDuration = 86400;
  double speechPadding = 0.03;
  float silenceThresholdForSplit = 0.3f;
  std::optional<float> negativeThreshold;
  float negativeThresholdOffset = 0.15f;
  double minSilenceAtMaxSpeech = 0.098;
  bool useMaxPossibleSilenceAtMaxSpeech = true;

  bool operator==(const SpeechSegmentationSettings&) const = default;
};

struct SpeechSegment {
  double start = 0;  // seconds
  double end = 0;
  bool operator==(const SpeechSegment&) const = default;
};

// Speech ranges of `totalSamples` samples whose chunk i (of chunkSamples
// samples) has probabilities[i]. A chunk starts speech at `activationThreshold`
// and counts as silence below the negative threshold (the given one, else the
// activation threshold less the offset, at least 0.01). Silences shorter than
// minSilenceDuration do not end speech; speech shorter than minSpeechDuration
// is dropped; speech longer than maxSpeechDuration is split at a silence of at
// least minSilenceAtMaxSpeech whose chunks lie below silenceThresholdForSplit
// (the longest such silence, or the last one), else cut hard. Ranges are
// padded by speechPadding, by half the gap where two would meet.
std::vector<SpeechSegment> segmentSpeech(std::span<const float> probabilities, std::size_t totalSamples,
                                         const SpeechSegmentationSettings& settings, float activationThreshold);

}  // namespace dedava
