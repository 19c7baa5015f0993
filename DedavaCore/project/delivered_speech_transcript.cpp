// The delivered transcript of a video heard through a recorder: the camera's
// words outside the recorder's stretch, the recorder's words mapped into video
// time inside it, and the coverage of both on the video's timeline.
#include "project/delivered_speech.h"

#include "foundation/format.h"
#include "foundation/params_hash.h"

#include <algorithm>
#include <functional>

namespace dedava {

namespace {

using Stretch = DeliveredSpeech::Stretch;
using TimeMap = std::function<double(double)>;
using KeepRule = std::function<bool(double start, double end)>;

// One segment cut to what the rule keeps, its times mapped; none when nothing
// of it is kept. `bounds` is a closed range of mapped time.
std::optional<TranscriptSegment> slice(const TranscriptSegment& segment, const TimeMap& map,
                                       const std::optional<Stretch>& bounds, const KeepRule& keep) {
  const double mappedStart = map(segment.start);
  const double mappedEnd = map(segment.end);
  auto clamp = [&](double x) { return bounds ? std::min(bounds->upper, std::max(bounds->lower, x)) : x; };
  TranscriptSegment piece = segment;
  // Without word times a segment can't be cut, so it is kept or dropped whole, text included, and
  // only its times are held to the bounds.
  if (!segment.words || segment.words->empty()) {
    if (!keep(mappedStart, mappedEnd)) return std::nullopt;
    piece.start = clamp(mappedStart);
    piece.end = std::max(piece.start, clamp(mappedEnd));
    return piece;
  }
  std::vector<TranscriptWord> kept;
  for (TranscriptWord word : *segment.words) {
    const double start = map(word.start);
    double end = map(word.end);
    // Only the end is held to the bounds: the rule that transcript passes along with bounds keeps
    // just the words that start inside them. With an upper bound of 65, a word from 64.8 to 65.3
    // ends at 65.
    if (bounds) end = std::min(end, bounds->upper);
    end = std::max(start, end);
    if (!keep(start, end)) continue;
    word.start = start;
    word.end = end;
    kept.push_back(std::move(word));
  }
  if (kept.empty()) return std::nullopt;
  // With no word lost, the segment keeps its own text and its own mapped times, widened where the
  // first or last word reaches past them.
  if (kept.size() == segment.words->size()) {
    piece.start = std::min(kept.front().start, clamp(mappedStart));
    piece.end = std::max(kept.back().end, clamp(mappedEnd));
  } else {
    // Some words went, so text and times are rebuilt from those left. The list holds views of the
    // kept words' text, so it has to be used before kept is changed or moved away.
    std::vector<std::string_view> texts;
    piece.start = kept.front().start;
    piece.end = kept.front().end;
    for (const auto& word : kept) {
      texts.push_back(word.text);
      piece.end = std::max(piece.end, word.end);
    }
    piece.text = TranscriptWord::spokenText(texts);
  }
  piece.end = std::max(piece.start, piece.end);
  piece.words = std::move(kept);
  return piece;
}

// Moves ranges of the video's own timeline onto its camera stretches and
// ranges of the recorder's timeline into its stretch, keeping every other
// field of a range.
class CoverageMover {
 public:
  CoverageMover(const DeliveredSpeech::Pairing& pairing, std::optional<Stretch> recorderStretch,
                std::vector<Stretch> cameraStretches)
      : pairing_(pairing), recorderStretch_(recorderStretch), cameraStretches_(std::move(cameraStretches)) {}

  template <TranscriptBoundedRange R>
  std::vector<R> ontoCamera(const std::vector<R>& ranges) const {
    std::vector<R> moved;
    // A range that spans the recorder's stretch comes out as two pieces: [3, 70) over camera
    // stretches [0, 5) and [65, 100) gives [3, 5) and [65, 70).
    for (const Stretch& stretch : cameraStretches_) {
      for (const R& range : ranges) {
        const double start = std::max(range.start, stretch.lower);
        const double end = std::min(range.end, stretch.upper);
        if (start < end) moved.push_back(range.withBounds(start, end));
      }
    }
    return moved;
  }

  template <TranscriptBoundedRange R>
  std::vector<R> fromRecorder(const std::vector<R>& ranges) const {
    std::vector<R> moved;
    if (!recorderStretch_) return moved;
    auto clamp = [&](double x) { return std::min(recorderStretch_->upper, std::max(recorderStretch_->lower, x)); };
    for (const R& range : ranges) {
      // Mapping comes before clamping, since the stretch is in video time. Offset 10 without drift
      // turns recorder range [5, 20) into [-5, 10) and then, with a stretch from 0, into [0, 10).
      // A range wholly outside collapses to a single time and is dropped.
      const double start = clamp(pairing_.cameraTime(range.start));
      const double end = clamp(pairing_.cameraTime(range.end));
      if (start < end) moved.push_back(range.withBounds(start, end));
    }
    return moved;
  }

 private:
  DeliveredSpeech::Pairing pairing_;
  std::optional<Stretch> recorderStretch_;
  std::vector<Stretch> cameraStretches_;
};

// Appends without sorting or merging, so ranges from the two recordings stay separate entries.
template <typename T>
std::vector<T> joined(std::vector<T> first, const std::vector<T>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A null input is a recording that delivers no part of the video and is skipped. Those that do
// deliver must carry detected speech from the same detector with the same segmentation; otherwise
// the result is none rather than a mix of two ways of detecting.
std::optional<TranscriptDetectedSpeech> deliveredDetectedSpeech(const TranscriptCoverage* camera,
                                                                const TranscriptCoverage* recorder,
                                                                const CoverageMover& mover, double videoDuration) {
  const TranscriptDetectedSpeech* reference = nullptr;
  for (const TranscriptCoverage* input : {camera, recorder}) {
    if (input == nullptr) continue;
    if (!input->detectedSpeech) return std::nullopt;
    if (reference != nullptr && (input->detectedSpeech->detector != reference->detector ||
                                 input->detectedSpeech->segmentation != reference->segmentation))
      return std::nullopt;
    reference = &*input->detectedSpeech;
  }
  if (reference == nullptr) return std::nullopt;
  std::vector<TranscriptCoverageRange> ranges;
  if (camera != nullptr) ranges = mover.ontoCamera(camera->detectedSpeech->ranges);
  if (recorder != nullptr) ranges = joined(std::move(ranges), mover.fromRecorder(recorder->detectedSpeech->ranges));
  return TranscriptDetectedSpeech::make(reference->detector, reference->segmentation, videoDuration, ranges);
}

std::optional<TranscriptCoverage> deliveredCoverage(const Transcript& camera, const Transcript& recorder,
                                                    const CoverageMover& mover, bool hasCameraStretches,
                                                    bool hasRecorderStretch, double videoDuration,
                                                    const std::vector<TranscriptSegment>& segments) {
  // Coverage missing on a side that delivers part of the video leaves the whole unknown, so none
  // is returned; a side that delivers nothing may lack it.
  if (hasCameraStretches && !camera.coverage()) return std::nullopt;
  if (hasRecorderStretch && !recorder.coverage()) return std::nullopt;
  const TranscriptCoverage* cameraInput = hasCameraStretches ? &*camera.coverage() : nullptr;
  const TranscriptCoverage* recorderInput = hasRecorderStretch ? &*recorder.coverage() : nullptr;
  if (cameraInput == nullptr && recorderInput == nullptr) return std::nullopt;

  std::vector<TranscriptCoverageRange> noSpeech;
  std::optional<std::vector<TranscriptUnreadRange>> unread;
  if (cameraInput != nullptr) noSpeech = mover.ontoCamera(cameraInput->modelReportedNoSpeechRanges);
  if (recorderInput != nullptr)
    noSpeech = joined(std::move(noSpeech), mover.fromRecorder(recorderInput->modelReportedNoSpeechRanges));
  const bool anyUnread = (cameraInput != nullptr && cameraInput->unreadRanges) ||
                         (recorderInput != nullptr && recorderInput->unreadRanges);
  if (anyUnread) {
    // None and an empty list differ here: once one side recorded unread ranges the result holds a
    // list, even if moving leaves nothing in it.
    unread.emplace();
    if (cameraInput != nullptr && cameraInput->unreadRanges) *unread = mover.ontoCamera(*cameraInput->unreadRanges);
    if (recorderInput != nullptr && recorderInput->unreadRanges)
      *unread = joined(std::move(*unread), mover.fromRecorder(*recorderInput->unreadRanges));
  }
  return TranscriptCoverage::make(videoDuration, segments, noSpeech, unread,
                                  deliveredDetectedSpeech(cameraInput, recorderInput, mover, videoDuration));
}

std::string generationDigest(const Transcript& camera, const Transcript& recorder,
                             const DeliveredSpeech::Pairing& pairing, double videoDuration) {
  // Takes in both transcripts' own digests, the clock mapping and both lengths, so a change to one
  // of these shows in the digest. It doesn't see the cutting rules in this code: changing them
  // leaves the digest as it was unless digestVersion changes too.
  return ParamsHash::digest({std::string(DeliveredSpeech::digestVersion),
                             camera.transcriptionGenerationDigest().value_or(""),
                             recorder.transcriptionGenerationDigest().value_or(""), pairing.recorderID.text(),
                             formatShortestDecimal(pairing.offset), formatShortestDecimal(pairing.driftRate),
                             formatShortestDecimal(pairing.recorderDuration), formatShortestDecimal(videoDuration)});
}

}  // namespace

// Cuts the camera's segments first, then the recorder's, orders them by start time, numbers them,
// and builds the coverage from the numbered pieces. Both cuts use the same stretch, which splits
// the video's time between the two recordings.
Transcript DeliveredSpeech::transcript(const Transcript& camera, const Transcript& recorder, const Pairing& pairing,
                                       double videoDuration) {
  const std::optional<Stretch> stretch = pairing.recorderStretch(videoDuration);
  const std::vector<Stretch> cameraStretches = pairing.cameraStretches(videoDuration);

  std::vector<TranscriptSegment> pieces;
  const TimeMap identity = [](double t) { return t; };
  const KeepRule outside = [&](double start, double end) {
    // The camera's words must lie clear of the stretch, though they may touch its edges. For [5,
    // 65), a word from 4.5 to 5 stays and one from 4.8 to 5.2 goes.
    return !stretch || end <= stretch->lower || start >= stretch->upper;
  };
  for (const auto& segment : camera.segments()) {
    if (auto piece = slice(segment, identity, std::nullopt, outside)) pieces.push_back(std::move(*piece));
  }
  if (stretch) {
    const TimeMap toVideo = [&](double t) { return pairing.cameraTime(t); };
    const KeepRule startsInside = [&](double start, double) { return stretch->lower <= start && start < stretch->upper; };
    for (const auto& segment : recorder.segments()) {
      if (auto piece = slice(segment, toVideo, stretch, startsInside)) pieces.push_back(std::move(*piece));
    }
  }
  // Stable on equal starts, so a camera piece keeps the lower number.
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const TranscriptSegment& a, const TranscriptSegment& b) { return a.start < b.start; });
  // Ids from the two transcripts can clash, so positions replace them, after the sort and before
  // the coverage is given the pieces.
  for (std::size_t i = 0; i < pieces.size(); ++i) pieces[i].id = static_cast<std::int64_t>(i);

  // Language and model come from the recorder as soon as it covers part of the video, even where
  // camera words are delivered as well.
  const Transcript& voice = stretch ? recorder : camera;
  const CoverageMover mover(pairing, stretch, cameraStretches);
  std::optional<TranscriptCoverage> coverage =
      deliveredCoverage(camera, recorder, mover, !cameraStretches.empty(), stretch.has_value(), videoDuration, pieces);
  return Transcript(std::move(pieces), voice.language(), voice.modelIdentifier(),
                    generationDigest(camera, recorder, pairing, videoDuration), std::move(coverage));
}

}  // namespace dedava
