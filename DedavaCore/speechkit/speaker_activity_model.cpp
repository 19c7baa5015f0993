/*
 * Turns one window of audio into slot probabilities: the detector marks speech, the speech is cut
 * into spans, the spans get embeddings, and clusters of embeddings become slots. All constructors
 * end in the last one, so run sees a single form of embedding function. How many clusters there
 * are is decided in run by the settling rule, a count from the caller or a similarity threshold.
 * Spans, embeddings and labels are parallel vectors linked only by index. The detector's running
 * state is local to each call.
 */
#include "speechkit/speaker_activity_model.h"

#include "foundation/cancellation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava {

SpanClusterActivityModel::SpanClusterActivityModel(std::shared_ptr<const VoiceActivityDetector> detector,
                                                   SpanEmbedding embedding)
    : SpanClusterActivityModel(std::move(detector), std::move(embedding), Settings::bySimilarityOnly()) {}

SpanClusterActivityModel::SpanClusterActivityModel(std::shared_ptr<const VoiceActivityDetector> detector,
                                                   SpanEmbedding embedding, Settings settings)
    : SpanClusterActivityModel(
          std::move(detector),
          [embedding = std::move(embedding)](std::span<const float> window, const std::vector<Span>& spans,
                                             const WindowContext&) {
            // Calls the embedding once per span and ignores the context; results keep the order of
            // the spans, as run pairs them by index.
            std::vector<std::vector<float>> embeddings;
            for (auto [start, end] : spans) embeddings.push_back(embedding(window.subspan(start, end - start)));
            return embeddings;
          },
          std::move(settings)) {}

// Passes an empty settle function, which makes recordingSpans return nullopt.
SpanClusterActivityModel::SpanClusterActivityModel(std::shared_ptr<const VoiceActivityDetector> detector,
                                                   WindowSpanEmbedding embedding, Settings settings, VoiceGains gains)
    : SpanClusterActivityModel(std::move(detector), std::move(embedding), std::move(settings), std::move(gains), {}) {}

SpanClusterActivityModel::SpanClusterActivityModel(std::shared_ptr<const VoiceActivityDetector> detector,
                                                   WindowSpanEmbedding embedding, Settings settings, VoiceGains gains,
                                                   RecordingSpans::Settle settleRecording)
    : detector_(std::move(detector)),
      embedding_(std::move(embedding)),
      settings_(std::move(settings)),
      gains_(std::move(gains)),
      settleRecording_(std::move(settleRecording)) {}

std::optional<SpeakerActivityModel::RecordingSpans> SpanClusterActivityModel::recordingSpans() const {
  if (!settleRecording_) return std::nullopt;
  return RecordingSpans{settings_.spanSeconds, settings_.hopSeconds,
                        [this](std::span<const float> samples, const std::stop_token& stopToken) {
                          return speech(samples, stopToken);
                        },
                        settleRecording_};
}

std::vector<std::pair<std::size_t, std::size_t>> SpanClusterActivityModel::speech(
    std::span<const float> window, const std::stop_token& stopToken) const {
  // The detector carries its state from chunk to chunk, so one window's
  // speech is found on one thread; the stop is checked every 64 chunks.
  constexpr std::size_t chunksBetweenStopChecks = 64;
  std::vector<float> probabilities;
  VoiceActivityState state = detector_->initialState();
  for (std::size_t start = 0, index = 0; start < window.size(); start += VoiceActivityDetector::chunkSamples, ++index) {
    // Index 0 passes the modulo test, so a stop requested beforehand throws before the first chunk
    // is processed.
    if (index % chunksBetweenStopChecks == 0 && stopToken.stop_requested()) throw CancelledError();
    auto chunk = window.subspan(start, std::min(VoiceActivityDetector::chunkSamples, window.size() - start));
    auto result = detector_->process(chunk, state);
    probabilities.push_back(result.probability);
    state = std::move(result.state);
  }
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const auto& segment :
       segmentSpeech(probabilities, window.size(), SpeechSegmentationSettings{}, detector_->activationThreshold())) {
    // Segment times are seconds: at 16 kHz a start of 1.25 s becomes sample 20000. Clamping at
    // zero comes before the cast because converting a negative double to an unsigned type is
    // undefined.
    auto start = static_cast<std::size_t>(std::max(0.0, std::round(segment.start * sampleRate)));
    auto end = std::min(window.size(), static_cast<std::size_t>(std::max(0.0, std::round(segment.end * sampleRate))));
    // Drops ranges left empty by rounding or by the cut to the window's end.
    if (end > start) ranges.emplace_back(start, end);
  }
  return ranges;
}

std::vector<int> SpanClusterActivityModel::countedByVoiceGains(std::span<const float> window,
                                                               const std::vector<Span>& spans,
                                                               const std::vector<std::vector<float>>& embeddings,
                                                               const std::vector<int>& labels,
                                                               const WindowContext& context) const {
  const auto frames = static_cast<std::int64_t>(window.size() / frameSamples);
  // The first callback turns labels and a cluster count into frame labels; the second makes the
  // gain measure from gains_, which must be set: run checks that before calling.
  return span_clustering::countedByGains(
      embeddings, labels, settings_,
      [&](const std::vector<int>& spanLabels, int count) {
        return span_clustering::frameLabels(frames, settings_.slotCount, spans, embeddings, spanLabels, count,
                                            settings_.temperature);
      },
      [&] { return gains_(window, context); });
}

SpeakerActivityModel::Output SpanClusterActivityModel::run(std::span<const float> window) const {
  return run(window, WindowContext{});
}

SpeakerActivityModel::Output SpanClusterActivityModel::run(std::span<const float> window,
                                                           const WindowContext& context) const {
  const int slots = settings_.slotCount;
  Output output;
  // Whole frames only: at 160 samples a frame, 1000 samples give 6 frames and the last 40 get no
  // probabilities.
  output.frames = static_cast<std::int64_t>(window.size() / frameSamples);
  output.probabilities.assign(static_cast<std::size_t>(output.frames) * slots, 0.0f);
  const auto span = static_cast<std::size_t>(settings_.spanSeconds * sampleRate);
  const auto hop = static_cast<std::size_t>(settings_.hopSeconds * sampleRate);
  std::vector<Span> found;
  for (auto [start, end] : speech(window, context.work.stopToken)) {
    // A hopSeconds shorter than one sample truncates to 0, so the step is raised to 1.
    span_layout::cutIntoSpans(start, end, span, std::max<std::size_t>(hop, 1), found);
  }
  std::vector<Span> spans;
  std::vector<std::vector<float>> embeddings;
  auto all = found.empty() ? std::vector<std::vector<float>>{} : embedding_(window, found, context);
  // A stop requested during embedding ends the run here, before clustering starts.
  context.work.checkStop();
  for (std::size_t i = 0; i < found.size() && i < all.size(); ++i) {
    // Silent spans are left out of both vectors to keep them aligned: with A, B, C found and B all
    // zeros, index 1 means C in both.
    if (all[i].empty() || span_clustering::isZero(all[i])) continue;
    spans.push_back(found[i]);
    embeddings.push_back(std::move(all[i]));
  }
  if (spans.empty()) return output;
  // No cosine similarity reaches infinity, so calls given this threshold are bounded by their
  // cluster limit rather than by likeness.
  constexpr double joinAll = std::numeric_limits<double>::infinity();
  std::vector<int> labels;
  int clusters = 0;
  if (settings_.settlesSpeakers(window.size(), context.isWholeRecording)) {
    labels = cluster(embeddings, joinAll, slots, settings_.linkage);
    // A count known to the caller takes precedence over the gains: it goes to settleSpeakerCount
    // instead.
    if (gains_ && settings_.counting == Settings::Counting::byVoiceGains && !context.speakerCount) {
      labels = countedByVoiceGains(window, spans, embeddings, labels, context);
      // Labels count from 0, so {0, 1, 1, 2} gives 3 clusters; the early return on empty spans
      // means there is an element to dereference.
      clusters = *std::max_element(labels.begin(), labels.end()) + 1;
    } else {
      clusters = span_clustering::settleSpeakerCount(labels, embeddings, settings_, context.speakerCount);
    }
  } else if (context.speakerCount) {
    // With 4 slots, a given count of 0 becomes 1 and 9 becomes 4.
    labels = cluster(embeddings, joinAll, std::clamp(*context.speakerCount, 1, slots), settings_.linkage);
    clusters = *std::max_element(labels.begin(), labels.end()) + 1;
  } else {
    labels = cluster(embeddings, settings_.clusterSimilarity, slots, settings_.linkage);
    clusters = *std::max_element(labels.begin(), labels.end()) + 1;
  }
  output.probabilities = span_clustering::slotProbabilities(output.frames, slots, spans, embeddings, labels, clusters,
                                                           settings_.temperature);
  return output;
}

}  // namespace dedava
