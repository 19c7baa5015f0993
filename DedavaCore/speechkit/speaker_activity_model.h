// Speaker activity: for every 10 ms frame of one window of 16 kHz mono
// audio, one probability per speaker slot. Slots are local to the window; the
// diarizer links them across windows by their voices. The built-in model is
// classical: speech found by voice activity is cut into short overlapping
// spans, the spans' voice embeddings are clustered within the window into at
// most a few slots, and each frame's slot probabilities come from how close
// the spans covering it are to each slot.
#pragma once

#include "runtime/parallel_loop.h"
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
  static constexpr int sampleRate = 16000;
  static constexpr std::size_t frameSamples = 160;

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

  // How the similarity of two clusters of spans is measured: the mean
  // similarity of their spans, or the similarity of their summed vectors.
  enum class Linkage { average, centroid };

  struct Settings {
    std::string identity = "span-cluster-activity-v1";
    Linkage linkage = Linkage::average;
    int slotCount = 4;
    double spanSeconds = 1.5;
    double hopSeconds = 0.5;
    // Clusters join while the mean similarity of their spans is at least this.
    double clusterSimilarity = 0.8;
    // Softmax temperature turning similarities into slot probabilities.
    double temperature = 0.03;
    // Where the window holds the whole recording, or is a part of it at
    // least longPartWindowSeconds long (0: no part), and no speaker count is
    // given, the spans are clustered down to the slot count and these decide
    // how many speakers the evidence carries (all 0: clusterSimilarity
    // decides there too). A shorter part keeps every voice clusterSimilarity
    // finds and leaves the count to the linking of the windows: in it one
    // speaker may hold nearly all the time, and another's few seconds count
    // for too little against that voice's own variation. First a cluster with fewer than leastSpeakerShare of the
    // spans (a backchannel, a cough, a span straddling two turns) joins the
    // cluster it lies closest to. Then two clusters stay apart only while
    // they fit their spans (unit vectors to their summed direction) better
    // than joined by at least speakerPenalty over sqrt(n) per span, n spans:
    // the way the noise of a mean of n spans falls, so a short recording
    // needs clearer evidence than a long one. The second speaker has a price
    // of its own, higher: one voice reading long lines varies enough to look
    // like two, and calling two voices one costs less than a wrong split.
    // Last, reassignmentPasses move each span to the cluster it lies closest to.
    // Told a speaker count, such a window settles its spans the same way but
    // joins clusters, whatever they lose, until that count is left.
    double leastSpeakerShare = 0;
    double speakerPenalty = 0;
    double secondSpeakerPenalty = 0;
    int reassignmentPasses = 0;
    double longPartWindowSeconds = 0;
    // With a measure of how well voices explain the sound (VoiceGains), a
    // window that settles its speakers and is told no count decides it by
    // that instead: its spans are settled into two, three, ... speakers as
    // if told each count, and each count is kept only while its voices
    // explain the held-out sound better than one speaker fewer by more than
    // speakerGainPenalty / n^0.75 per frame, n the frames measured (a third
    // or later speaker furtherSpeakerGainFactor times that). The second
    // speaker must also pass secondSpeakerPenalty on the spans: where the two
    // measures disagree, the evidence is weak and one speaker is kept.
    double speakerGainPenalty = 0;
    double furtherSpeakerGainFactor = 1;
    // Measured on fewer frames than this, the voices' gains say too little,
    // and the penalties above decide.
    double leastGainFrames = 0;
  };

  // For a labelling of the window's 10 ms frames (a speaker number per
  // frame, negative for none), how much better its speakers explain the
  // sound they were not fitted to than one speaker does (VoiceMixture).
  using VoiceGain = std::function<VoiceMixture::Gain(const std::vector<int>& labels)>;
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

  // Average-linkage clustering of unit vectors by cosine similarity: each
  // vector's cluster, numbered in order of first appearance; at most
  // maxClusters clusters.
  static std::vector<int> cluster(const std::vector<std::vector<float>>& vectors, double joinSimilarity,
                                  int maxClusters, Linkage linkage = Linkage::average);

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

// "span-cluster-activity-v3": spans of the detector's speech measured by
// their cepstral statistics, weighed by a scale fitted to the window itself;
// a whole recording (or a long part) with a minute of sound or more decides
// its speaker count by how much better separate voice mixtures explain its
// held-out sound (VoiceMixture).
std::shared_ptr<const SpeakerActivityModel> makeClassicalSpeakerActivity(
    std::shared_ptr<const VoiceActivityDetector> detector);
SpanClusterActivityModel::Settings classicalSpeakerSettings();
std::shared_ptr<const SpeakerActivityModel> makeClassicalSpeakerActivity(
    std::shared_ptr<const VoiceActivityDetector> detector, SpanClusterActivityModel::Settings settings);

}  // namespace dedava
