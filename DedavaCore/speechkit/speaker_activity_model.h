// Speaker activity: for every 10 ms frame of one window of 16 kHz mono
// audio, one probability per speaker slot. Slots are local to the window; the
// diarizer links them across windows by their voices. The built-in model is
// classical: speech found by voice activity is cut into short overlapping
// spans, the spans' voice embeddings are clustered within the window into at
// most a few slots, and each frame's slot probabilities come from how close
// the spans covering it are to each slot.
#pragma once

#include "runtime/parallel_loop.h"
#include "speechkit/span_clustering.h"
#include "speechkit/span_layout.h"
#include "speechkit/span_speaker_settings.h"
#include "speechkit/voice_activity.h"
#include "speechkit/voice_statistics.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace dedava {

class SpeakerActivityModel {
 public:
  static constexpr int sampleRate = span_layout::sampleRate;
  static constexpr std::size_t frameSamples = span_layout::frameSamples;

  struct Output {
    std::vector<float> probabilities;  // frame-major: frame f, slot s at f × slots + s
    std::int64_t frames = 0;
  };

  virtual ~SpeakerActivityModel() = default;
  // Logged once when the model is loaded.
  virtual std::string identity() const = 0;
  virtual int slotCount() const = 0;
  // Floats in the silence embedding a network model is loaded with; 0 for a
  // model that has none.
  virtual std::size_t preEncoderWidth() const = 0;
  // One call per window. Throws std::runtime_error when the model cannot run.
  virtual Output run(std::span<const float> window) const = 0;
  // What the caller knows of a window beyond its samples.
  struct WindowContext {
    // The number of speakers the recording holds, which a model may use in
    // place of its own judgement.
    std::optional<int> speakerCount;
    // The window holds the whole recording: the speakers a model finds in it
    // are the recording's, with no later window to link them to.
    bool isWholeRecording = false;
    // How far the model may spread its work over threads, and the stop it
    // checks between its pieces (a stop ends the call with CancelledError).
    // Its output does not depend on the thread count.
    ParallelWork work;
  };
  // The same with that knowledge; by default it is ignored.
  virtual Output run(std::span<const float> window, const WindowContext& context) const { return run(window); }

  // A model that tells voices apart by the statistics of short spans of
  // speech (VoiceFeatures::statistics) can settle the spans of a recording
  // analysed in several windows all at once, by the rule it settles a window
  // holding the whole recording with, so that the recording's speakers do not
  // depend on where its windows end. Its spans are spanSeconds long,
  // hopSeconds apart, within each stretch of speech (the last one ends with
  // the stretch; a shorter stretch is one span).
  struct RecordingSpans {
    using Neighbours = std::vector<std::pair<std::size_t, std::size_t>>;
    // The frames [start, end) of the recording's frame features
    // (VoiceFeatures::frames) each span covers.
    using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
    // Each span's speaker, numbered from 0, or -1 for a span without
    // statistics (no sound). Neighbours name the spans that follow each other
    // without overlapping, less than a second apart, in the same speech. With
    // a speaker count, that many speakers (fewer only where there are fewer
    // spans). The frames let a model also measure its speakers on the
    // recording's sound. Throws CancelledError once the work's stop is requested.
    using Settle = std::function<std::vector<int>(
        const std::vector<std::vector<float>>& statistics, const Neighbours& neighbours, const Spans& spans,
        const VoiceFeatures::Frames& frames, std::optional<int> speakerCount, const ParallelWork& work)>;
    // The speech the model hears in a stretch of samples: ranges of
    // samples [start, end). Throws CancelledError once the stop is requested.
    using Speech = std::function<std::vector<std::pair<std::size_t, std::size_t>>(std::span<const float> samples,
                                                                                const std::stop_token& stopToken)>;
    double spanSeconds = 0;
    double hopSeconds = 0;
    Speech speech;
    Settle settle;
  };
  // None for a model that does not (its window slots are linked by voice).
  // The functions returned use the model: they are valid while it lives.
  virtual std::optional<RecordingSpans> recordingSpans() const { return std::nullopt; }
};

// Speech spans clustered within the window; needs no model file. Its
// identity names the span embedding: "span-cluster-activity-v1" over a
// caller's embedding of each span, "span-cluster-activity-v3" over the
// window's own cepstral statistics, its speaker count decided by the gains of
// voice mixtures (makeClassicalSpeakerActivity).
class SpanClusterActivityModel final : public SpeakerActivityModel {
 public:
  using Span = std::pair<std::size_t, std::size_t>;  // samples [start, end) of the window
  // Unit-length voice embedding of a stretch of samples (all zeros for silence).
  using SpanEmbedding = std::function<std::vector<float>(std::span<const float>)>;
  // Unit-length embeddings of all speech spans of one window at once (all
  // zeros for a span without sound), so that they can be measured against
  // each other; the context says whether the window is the whole recording.
  using WindowSpanEmbedding = std::function<std::vector<std::vector<float>>(
      std::span<const float> window, const std::vector<Span>& spans, const WindowContext& context)>;

  using Linkage = SpanSpeakerSettings::Linkage;
  using Settings = SpanSpeakerSettings;

  // For a labelling of the window's 10 ms frames (a speaker number per
  // frame, negative for none), how much better its speakers explain the
  // sound they were not fitted to than one speaker does (VoiceMixture).
  using VoiceGain = span_clustering::VoiceGain;
  // The measure of one window, made once (a mixture fitted to the window)
  // and then asked for each count the window weighs.
  using VoiceGains = std::function<VoiceGain(std::span<const float> window, const WindowContext& context)>;

  SpanClusterActivityModel(std::shared_ptr<const VoiceActivityDetector> detector, SpanEmbedding embedding);
  SpanClusterActivityModel(std::shared_ptr<const VoiceActivityDetector> detector, SpanEmbedding embedding,
                           Settings settings);
  SpanClusterActivityModel(std::shared_ptr<const VoiceActivityDetector> detector, WindowSpanEmbedding embedding,
                           Settings settings, VoiceGains gains = {});
  // The same, settling a recording's spans with that rule (see recordingSpans).
  SpanClusterActivityModel(std::shared_ptr<const VoiceActivityDetector> detector, WindowSpanEmbedding embedding,
                           Settings settings, VoiceGains gains, RecordingSpans::Settle settleRecording);

  std::string identity() const override { return settings_.identity; }
  int slotCount() const override { return settings_.slotCount; }
  std::size_t preEncoderWidth() const override { return 0; }
  Output run(std::span<const float> window) const override;
  // With a speaker count the window's spans form that many clusters (at most
  // the slot count), however weak the evidence.
  Output run(std::span<const float> window, const WindowContext& context) const override;
  std::optional<RecordingSpans> recordingSpans() const override;

  // The speech ranges of the window, in samples [start, end). Throws
  // CancelledError when a stop is requested before it is done.
  std::vector<std::pair<std::size_t, std::size_t>> speech(std::span<const float> window,
                                                          const std::stop_token& stopToken = {}) const;

  // Agglomerative clustering of unit vectors by cosine similarity
  // (span_clustering::cluster).
  static std::vector<int> cluster(const std::vector<std::vector<float>>& vectors, double joinSimilarity,
                                  int maxClusters, Linkage linkage = Linkage::average) {
    return span_clustering::cluster(vectors, joinSimilarity, maxClusters, linkage);
  }

 private:
  // The spans' labels after the count the voice gains decide.
  std::vector<int> countedByVoiceGains(std::span<const float> window, const std::vector<Span>& spans,
                                       const std::vector<std::vector<float>>& embeddings, const std::vector<int>& labels,
                                       const WindowContext& context) const;

  std::shared_ptr<const VoiceActivityDetector> detector_;
  WindowSpanEmbedding embedding_;
  Settings settings_;
  VoiceGains gains_;
  RecordingSpans::Settle settleRecording_;
};

}  // namespace dedava
