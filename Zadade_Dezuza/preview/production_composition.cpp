/*
 * Works out which stretch of the recorder's sound belongs under which stretch of the camera
 * picture. Facts about both files come in, either read here or handed over; the fitted line from
 * picture time to recorder time is inverted to find the shared stretch, then applied forward to
 * find the cut in the recorder's file. Whatever can't be lined up leaves as a
 * `ProductionAudioPreviewError` whose text is already a full sentence.
 */
#include "preview/production_composition.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza::preview {

namespace {

std::string describe(ProductionAudioPreviewError::Kind kind, const std::string& name) {
  using Kind = ProductionAudioPreviewError::Kind;
  // Without a default case a compiler can warn when a new kind has no sentence.
  switch (kind) {
    case Kind::indefiniteDuration:
      return "Preview needs a known duration for " + name + " to line it up with its production audio.";
    case Kind::audioTrackMissing: return "The selected production audio (" + name + ") has no audio track.";
    case Kind::noOverlap:
      return "The selected production audio (" + name + ") doesn't overlap this recording at the fitted offset.";
    case Kind::compositionUnavailable: return "Could not build the preview with the selected production audio.";
  }
  return {};
}

double knownDuration(const MediaFacts& facts) {
  // A missing length becomes NaN, so the one test below refuses missing, infinite, zero and
  // negative lengths alike.
  double seconds = facts.durationSeconds.value_or(std::nan(""));
  if (!std::isfinite(seconds) || !(seconds > 0)) {
    throw ProductionAudioPreviewError(ProductionAudioPreviewError::Kind::indefiniteDuration,
                                      facts.file.filename().string());
  }
  return seconds;
}

}  // namespace

// The base class is built first, so `describe` reads `name` before it is moved into the member.
ProductionAudioPreviewError::ProductionAudioPreviewError(Kind kind, std::string name)
    : std::runtime_error(describe(kind, name)), kind_(kind), name_(std::move(name)) {}

ProductionComposition composeProductionAudio(const MediaFacts& camera, const MediaFacts& recorder,
                                             const ProductionAudioSource& productionAudio) {
  using Kind = ProductionAudioPreviewError::Kind;
  const std::string recorderName = recorder.file.filename().string();
  auto noOverlap = [&] { return ProductionAudioPreviewError(Kind::noOverlap, recorderName); };
  // Every time becomes ticks through a checked conversion: an absurd offset,
  // drift or length is no overlap, never a wrapped tick count.
  auto ticks = [&](double seconds) {
    auto time = MediaTime::fromSeconds(seconds);
    if (!time) throw noOverlap();
    return *time;
  };

  double pictureLength = knownDuration(camera);
  double recorderLength = knownDuration(recorder);
  if (recorder.audioTracks.empty()) throw ProductionAudioPreviewError(Kind::audioTrackMissing, recorderName);

  ProductionComposition composition;
  composition.duration = ticks(pictureLength);
  for (const auto& track : camera.videoTracks) {
    composition.video.push_back(
        {camera.file, track.streamIndex, track.quarterTurns, MediaTime::zero(), composition.duration});
  }

  // Recorder seconds per picture second: a drift of 0.001 makes 100 s of picture span 100.1 s of
  // recorder.
  double ratio = 1.0 + productionAudio.driftRate;
  // The fit counts recorder time from the recorder's first sound, where its
  // file's timeline starts; its track's own times lie that much later.
  double offset = productionAudio.offset + recorder.startSeconds;
  // The ratio divides below, and a negative one would also swap the start and the end.
  if (!(ratio > 0) || !std::isfinite(ratio) || !std::isfinite(offset)) throw noOverlap();
  // With offset −10, ratio 1, a recorder of 60 s starting at 0 and a picture of 30 s, `first` is
  // 10 and `last` is min(70, 30) = 30; the recorder is then cut from 0 to 20.
  double first = std::max((recorder.startSeconds - offset) / ratio, 0.0);
  double last = std::min((recorderLength - offset) / ratio, pictureLength);
  // Files that don't meet give a negative length and fail here too, as does an overlap of 0.05 s
  // or less.
  if (!std::isfinite(first) || !std::isfinite(last) || !(last - first > 0.05)) throw noOverlap();

  ProductionComposition::AudioTrack& audio = composition.audio;
  audio.file = recorder.file;
  audio.streamIndex = recorder.audioTracks.front().streamIndex;
  audio.insertAt = ticks(first);
  audio.sourceStart = ticks(offset + ratio * first);
  audio.sourceEnd = ticks(offset + ratio * last);
  // At the threshold an hour of sound shifts by 3.6 microseconds, so below it the cut plays
  // unstretched.
  if (std::fabs(productionAudio.driftRate) > 1e-9) audio.scaledDuration = ticks(last - first);
  composition.offsetSeconds = offset;
  composition.clockRatio = ratio;
  composition.firstCoveredSeconds = first;
  composition.lastCoveredSeconds = last;
  return composition;
}

ProductionComposition productionComposition(const std::filesystem::path& visual,
                                            const ProductionAudioSource& productionAudio,
                                            const MediaFactsReader& readFacts) {
  MediaFactsReader read =
      readFacts ? readFacts : [](const std::filesystem::path& file) { return readMediaFacts(file); };
  MediaFacts camera = read(visual);
  // Checked before the recorder is read, so a camera file of unknown length is reported first,
  // even if the recorder can't be read either.
  knownDuration(camera);
  MediaFacts recorder = read(productionAudio.url);
  return composeProductionAudio(camera, recorder, productionAudio);
}

}  // namespace dedava::dezuza::preview
