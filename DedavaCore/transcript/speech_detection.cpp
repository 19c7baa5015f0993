/*
 * Finds speech in a media file by running a voice activity detector over prepared audio and
 * segmenting its probabilities. The media overload of `detect` has SourceAudio prepare a WAVE
 * file, passes it to the file overload and then removes it if it was temporary. There
 * `speechProbabilities` feeds the samples to the detector chunk by chunk, and segmentSpeech turns
 * the probabilities into time ranges. The result also carries the detector's identity and a text
 * of the settings used.
 */
#include "transcript/speech_detection.h"

#include "foundation/cancellation.h"
#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/locations.h"
#include "media/source_audio.h"
#include "media/mapped_float_wav.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// printf's "%g", without the process locale.
std::string formatG(double value) {
  std::array<char, 64> buffer{};
  // Six significant digits hide the error of widening a float: 0.3f as a double is about
  // 0.3000000119 but prints as "0.3".
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 6);
  if (error != std::errc()) return formatShortest(value);
  return std::string(buffer.data(), end);
}

// The format of a WAVE file, from the chunks in its first 4 KiB; none when
// the file cannot be opened or read (its mapping then says why). What is no
// file (a FIFO, say) or changed while it was read throws
// MappedFloatWAV::Unreadable, before anything waits on it.
std::optional<WaveFormat> waveFormat(const fs::path& file) {
  std::string head;
  try {
    head = DurableFile::read(file,
                             {.limit = 4096, .links = DurableFile::Links::follow, .extent = DurableFile::Extent::head});
  } catch (const DurableFileError& error) {
    // A nonzero number is a system error, left for the later mapping to report; zero means the
    // read itself refused the file.
    if (error.errorNumber() != 0) return std::nullopt;
    throw MappedFloatWAV::Unreadable(file.string(), error.reason() + "; try again to prepare it anew");
  }
  auto layout = walkWaveChunks(std::as_bytes(std::span<const char>(head)));
  // With no readable layout there is no format to judge, so speechProbabilities skips its format
  // check and goes on to map the file.
  if (!layout) return std::nullopt;
  return layout->format;
}

// "44100 Hz, 2 channels, 16-bit integer".
std::string describe(const WaveFormat& format) {
  // In WAVE files tag 1 is integer PCM and tag 3 is IEEE float; any other tag is shown by its
  // number.
  std::string kind = format.tag == 3 ? "float" : format.tag == 1 ? "integer" : "format " + formatInteger(format.tag);
  return formatInteger(format.sampleRate) + " Hz, " + formatInteger(format.channels) +
         (format.channels == 1 ? " channel, " : " channels, ") + formatInteger(format.bitsPerSample) + "-bit " + kind;
}

void removeQuietly(const fs::path& file) {
  HeldFolder::removeFilePath(file);
}

}  // namespace

// The base class is initialised before format_, so the message is built while `format` still holds
// its text.
SileroSpeechDetector::UnexpectedAudioFormat::UnexpectedAudioFormat(std::string format)
    : std::runtime_error("Speech detection expected 16 kHz mono float32 audio from its preparation step but read " +
                         format + "."),
      format_(std::move(format)) {}

// One set of values serves both the segmentation and the text stored with its result, so a change
// here also changes that text.
const SpeechSegmentationSettings& SileroSpeechDetector::sidecarSegmentation() {
  static const SpeechSegmentationSettings settings = [] {
    SpeechSegmentationSettings s;
    s.minSpeechDuration = 0.15;
    s.minSilenceDuration = 0.75;
    s.maxSpeechDuration = 86400;
    s.speechPadding = 0.1;
    s.silenceThresholdForSplit = 0.3f;
    // Left unset, so segmentationDescription writes no negativeThreshold key.
    s.negativeThreshold = std::nullopt;
    s.negativeThresholdOffset = 0.15f;
    s.minSilenceAtMaxSpeech = 0.098;
    s.useMaxPossibleSilenceAtMaxSpeech = true;
    return s;
  }();
  return settings;
}

// Writes the settings as key=value pairs in a fixed order, so equal settings give equal text:
// "minSpeechDuration=0.15;minSilenceDuration=0.75;" and so on. Adding, renaming or reordering a
// key changes the text for the same values.
std::string SileroSpeechDetector::segmentationDescription(const SpeechSegmentationSettings& s) {
  std::string text = "minSpeechDuration=" + formatG(s.minSpeechDuration) +
                     ";minSilenceDuration=" + formatG(s.minSilenceDuration) +
                     ";maxSpeechDuration=" + formatG(s.maxSpeechDuration) + ";speechPadding=" + formatG(s.speechPadding) +
                     ";silenceThresholdForSplit=" + formatG(s.silenceThresholdForSplit);
  if (s.negativeThreshold) text += ";negativeThreshold=" + formatG(*s.negativeThreshold);
  text += ";negativeThresholdOffset=" + formatG(s.negativeThresholdOffset) +
          ";minSilenceAtMaxSpeech=" + formatG(s.minSilenceAtMaxSpeech) +
          ";useMaxPossibleSilenceAtMaxSpeech=" + (s.useMaxPossibleSilenceAtMaxSpeech ? "true" : "false");
  return text;
}

std::string SileroSpeechDetector::segmentationText(const VoiceActivityDetector& vad) {
  std::string text = segmentationDescription(sidecarSegmentation());
  std::string own = vad.settingsDescription();
  // The detector's own settings follow after a semicolon; an empty description adds none, so the
  // text never ends in a stray separator.
  if (!own.empty()) text += ";" + own;
  return text;
}

// Gives one probability per chunk, in time order; a file without samples gives an empty list.
std::vector<float> SileroSpeechDetector::speechProbabilities(const fs::path& preparedWAV,
                                                             const VoiceActivityDetector& vad,
                                                             const std::stop_token& stopToken) {
  // Checked before mapping so that audio of the wrong kind is reported with its actual format.
  if (auto format = waveFormat(preparedWAV); format && !format->isSpeechFormat()) {
    throw UnexpectedAudioFormat(describe(*format));
  }
  MappedFloatWAV wav(preparedWAV);
  const std::size_t chunk = VoiceActivityDetector::chunkSamples;
  std::vector<float> probabilities;
  // Leaves room for a shorter last chunk: with chunks of 4, 10 samples need 10 / 4 + 1 = 3
  // entries.
  probabilities.reserve(wav.count() / chunk + 1);
  // Each call receives the state the previous one returned, so chunks must be processed in order
  // and the state must not be shared between files.
  VoiceActivityState state = vad.initialState();
  for (std::size_t lower = 0; lower < wav.count(); lower += chunk) {
    // Cancellation is noticed between chunks, and the probabilities gathered so far are discarded.
    if (stopToken.stop_requested()) throw CancelledError();
    std::size_t upper = std::min(wav.count(), lower + chunk);
    auto result = wav.withSamples(lower, upper, [&](std::span<const float> samples) { return vad.process(samples, state); });
    probabilities.push_back(result.probability);
    state = std::move(result.state);
  }
  return probabilities;
}

TranscriptDetectedSpeech SileroSpeechDetector::detect(const fs::path& preparedWAV, const VoiceActivityDetector& vad,
                                                      const std::stop_token& stopToken) {
  std::vector<float> probabilities = speechProbabilities(preparedWAV, vad, stopToken);
  // Counts the last chunk as full, so the duration below is rounded up to whole chunks: with
  // chunks of 4, 10 samples count as 12.
  const std::size_t samples = probabilities.size() * VoiceActivityDetector::chunkSamples;
  // The activation threshold comes from the detector and everything else from sidecarSegmentation,
  // the same settings segmentationText describes in the result. Changing the settings in one place
  // only would make that text untrue.
  auto segments = segmentSpeech(probabilities, samples, sidecarSegmentation(), vad.activationThreshold());
  std::vector<TranscriptCoverageRange> ranges;
  ranges.reserve(segments.size());
  for (const auto& segment : segments) ranges.push_back(TranscriptCoverageRange{segment.start, segment.end});
  double audioDuration = static_cast<double>(samples) / VoiceActivityDetector::sampleRate;
  return TranscriptDetectedSpeech::make(vad.identity(), segmentationText(vad), audioDuration, ranges);
}

// Makes a new detector for each call and keeps it alive until detection is done. Callers with
// several files can pass their own detector to the overload below.
TranscriptDetectedSpeech SileroSpeechDetector::detect(const MediaFile& media, const SpeechKitModels::Install& install,
                                                      const std::stop_token& stopToken) {
  auto vad = makeDefaultVoiceActivityDetector(install, stopToken);
  return detect(media, *vad, Locations::privateTemporary(), stopToken);
}

// Prepares the audio in `artifactDirectory` and runs the file overload on it.
TranscriptDetectedSpeech SileroSpeechDetector::detect(const MediaFile& media, const VoiceActivityDetector& vad,
                                                      const fs::path& artifactDirectory,
                                                      const std::stop_token& stopToken) {
  auto prepared = SourceAudio::losslessWAV(media, SourceAudio::LosslessAudioConsumer::speechDetector,
                                           artifactDirectory, {}, stopToken);
  try {
    auto result = detect(fs::path(prepared.path), vad, stopToken);
    // Only a file named by cleanupURL is deleted; without one, the prepared path is left in place.
    if (prepared.cleanupURL) removeQuietly(*prepared.cleanupURL);
    return result;
  } catch (...) {
    // Cancellation arrives here as an exception too, so the temporary file is removed in that case
    // as well, and the rethrow keeps the original exception type.
    if (prepared.cleanupURL) removeQuietly(*prepared.cleanupURL);
    throw;
  }
}

}  // namespace dedava
