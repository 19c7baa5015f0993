// The classical recipe of the span-clustering activity model: spans of the
// detector's speech measured by their cepstral statistics, weighed by a scale
// fitted to the window (or the recording) itself, and settled into speakers
// by the rule of SpanSpeakerSettings.
#include "speechkit/classical_speaker_activity.h"

#include "speechkit/span_clustering.h"
#include "speechkit/span_layout.h"
#include "speechkit/voice_statistics.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace dedava {

namespace {

// Unit-length weighed statistics (all zeros where a span has none).
std::vector<std::vector<float>> embeddedBy(const VoiceStatisticsScale& scale,
                                           const std::vector<std::vector<float>>& statistics) {
  std::vector<std::vector<float>> embeddings;
  for (const auto& values : statistics) {
    if (values.empty()) {
      embeddings.emplace_back(VoiceFeatures::statisticCount + 1, 0.0f);
      continue;
    }
    auto weighed = scale.weighed(values);
    double norm = 0;
    for (float v : weighed) norm += static_cast<double>(v) * v;
    for (float& v : weighed) v = static_cast<float>(v / std::sqrt(norm));
    embeddings.push_back(std::move(weighed));
  }
  return embeddings;
}

// The speakers the model would find among embedded spans: each present
// (not all-zero) span's cluster, the cluster count, and how clearly they
// stand apart: how much better their clusters fit the spans than one cluster
// does, per span; 0 for one speaker.
struct SettledSpans {
  std::vector<int> clustered;  // per present span, clustered down to the slot count
  std::vector<int> labels;     // per present span
  int clusters = 0;
  double separation = 0;
};

SettledSpans settledSpans(const std::vector<std::vector<float>>& embeddings,
                          const SpanSpeakerSettings& settings, std::optional<int> told) {
  std::vector<std::vector<float>> present;
  for (const auto& e : embeddings) {
    if (!span_clustering::isZero(e)) present.push_back(e);
  }
  SettledSpans settled;
  if (present.size() < 2) {
    settled.labels.assign(present.size(), 0);
    settled.clusters = present.empty() ? 0 : 1;
    return settled;
  }
  settled.clustered = span_clustering::cluster(present, std::numeric_limits<double>::infinity(), settings.slotCount,
                                               settings.linkage);
  settled.labels = settled.clustered;
  settled.clusters = span_clustering::settleSpeakerCount(settled.labels, present, settings, told);
  if (settled.clusters < 2) return settled;
  const auto sums = span_clustering::clusterSums(settled.labels, present, settled.clusters);
  settled.separation = span_clustering::mergeLoss(sums) / static_cast<double>(present.size());
  return settled;
}

double speakerSeparation(const std::vector<std::vector<float>>& embeddings,
                         const SpanSpeakerSettings& settings, std::optional<int> told) {
  return settledSpans(embeddings, settings, told).separation;
}

// The count the two ways of weighing spans are compared on. Where the
// voices' gains decide the count, the penalties that would decide it here
// mostly keep one speaker, and one speaker shows no way of weighing clearer
// than the other: the ways are compared on two speakers then.
std::optional<int> weighingCount(const SpanSpeakerSettings& settings, std::optional<int> told) {
  return told || settings.counting != SpanSpeakerSettings::Counting::byVoiceGains ? told : std::optional<int>(2);
}

// The spans that have statistics, and the pairs of neighbours among them
// numbered by their place in that list: what a scale is fitted to.
struct PresentSpans {
  std::vector<std::vector<float>> statistics;
  std::vector<std::pair<std::size_t, std::size_t>> neighbours;
};

PresentSpans presentSpans(const std::vector<std::vector<float>>& statistics,
                          const std::vector<std::pair<std::size_t, std::size_t>>& neighbours) {
  PresentSpans kept;
  std::vector<std::size_t> position(statistics.size(), 0);
  for (std::size_t i = 0; i < statistics.size(); ++i) {
    if (statistics[i].empty()) continue;
    position[i] = kept.statistics.size();
    kept.statistics.push_back(statistics[i]);
  }
  for (auto [a, b] : neighbours) kept.neighbours.emplace_back(position[a], position[b]);
  return kept;
}

// The spans' unit-length embeddings (all zeros where a span has no
// statistics) under the scale fitted to them and their neighbours; measured
// both ways (see SpanSpeakerSettings::neighbourSharesOfOneVoice) where the spans are settled into
// speakers, keeping the way that tells them apart more clearly.
std::vector<std::vector<float>> weighedStatistics(const std::vector<std::vector<float>>& statistics,
                                                  const std::vector<std::pair<std::size_t, std::size_t>>& neighbours,
                                                  const SpanSpeakerSettings& settings,
                                                  std::optional<int> told, bool weighsBothWays,
                                                  const ParallelWork& work) {
  const PresentSpans kept = presentSpans(statistics, neighbours);
  std::vector<std::vector<float>> embeddings;
  double clearest = -1;
  for (double share : settings.neighbourSharesOfOneVoice) {
    work.checkStop();
    auto candidate = embeddedBy(VoiceStatisticsScale::fit(kept.statistics, kept.neighbours, share), statistics);
    if (!weighsBothWays) return candidate;
    const double separation = speakerSeparation(candidate, settings, told);
    if (separation > clearest) {
      clearest = separation;
      embeddings = std::move(candidate);
    }
  }
  return embeddings;
}

// The spans' statistics over the window's frames, and the spans that follow
// each other without overlapping within the same speech, less than a second
// apart: the neighbours that measure how one voice varies.
std::vector<std::vector<float>> weighedSpans(const VoiceFeatures& features, std::span<const float> window,
                                             const std::vector<SpanClusterActivityModel::Span>& spans,
                                             const SpeakerActivityModel::WindowContext& context,
                                             const SpanSpeakerSettings& settings) {
  const auto frames = features.frames(window, context.work);
  const std::size_t hop = VoiceFeatures::hopSamples;
  std::vector<std::vector<float>> statistics(spans.size());
  span_layout::forEachSpan(spans.size(), context.work, [&](std::size_t i) {
    statistics[i] = VoiceFeatures::statistics(frames, spans[i].first / hop, spans[i].second / hop);
  });
  constexpr auto gapSamples = static_cast<std::size_t>(span_layout::neighbourGapSeconds * span_layout::sampleRate);
  const auto neighbours = span_layout::neighbours(spans, statistics, gapSamples);
  return weighedStatistics(statistics, neighbours, settings, weighingCount(settings, context.speakerCount),
                           settings.settlesSpeakers(window.size(), context.isWholeRecording), context.work);
}

// A recording's spans settled into speakers all at once, as a window
// holding the whole recording settles its own: measured both ways (on two
// threads where there are), each way clustered down to the slot count and
// settled by the penalty (or into the told count), keeping the way that
// tells the speakers apart more clearly; told no count, the way kept has its
// count decided by the voices' gains over the recording's frames where the
// settings weigh them (as a window holding the recording decides it). Where
// there are more spans than SpanSpeakerSettings::mostSettledSpans, that many spread evenly over
// the recording are settled, and every other span goes to the speaker whose
// summed direction it lies closest to, as settled spans are finally moved.
std::vector<int> settledRecordingSpans(const std::vector<std::vector<float>>& statistics,
                                       const SpeakerActivityModel::RecordingSpans::Neighbours& neighbours,
                                       const SpeakerActivityModel::RecordingSpans::Spans& spans,
                                       const VoiceFeatures::Frames& frames,
                                       const SpanSpeakerSettings& settings, std::optional<int> told,
                                       const ParallelWork& work) {
  const PresentSpans kept = presentSpans(statistics, neighbours);
  const std::size_t ways = settings.neighbourSharesOfOneVoice.size();
  struct Way {
    std::vector<std::size_t> heard;  // the spans with an embedding
    std::vector<std::size_t> chosen;  // positions in heard that are settled
    std::vector<std::vector<float>> embeddings;
    SettledSpans settled;
  };
  std::vector<Way> found(ways);
  ParallelLoop::forEachIndex(ways, work.threads, [&](std::size_t w) {
    work.checkStop();
    auto& way = found[w];
    way.embeddings =
        embeddedBy(VoiceStatisticsScale::fit(kept.statistics, kept.neighbours, settings.neighbourSharesOfOneVoice[w]),
                   statistics);
    for (std::size_t i = 0; i < way.embeddings.size(); ++i) {
      if (!span_clustering::isZero(way.embeddings[i])) way.heard.push_back(i);
    }
    const std::size_t count = std::min(way.heard.size(), settings.mostSettledSpans);
    std::vector<std::vector<float>> chosen;
    for (std::size_t m = 0; m < count; ++m) {
      way.chosen.push_back(m * way.heard.size() / count);
      chosen.push_back(way.embeddings[way.heard[way.chosen.back()]]);
    }
    way.settled = settledSpans(chosen, settings, weighingCount(settings, told));
  });
  work.checkStop();
  std::size_t clearest = 0;
  for (std::size_t w = 1; w < ways; ++w) {
    if (found[w].settled.separation > found[clearest].settled.separation) clearest = w;
  }
  auto& way = found[clearest];
  std::vector<int> labels(statistics.size(), -1);
  if (way.heard.empty()) return labels;
  std::vector<std::vector<float>> chosen;
  std::vector<SpanClusterActivityModel::Span> chosenSamples;  // the chosen spans' samples
  for (std::size_t m = 0; m < way.chosen.size(); ++m) {
    chosen.push_back(way.embeddings[way.heard[way.chosen[m]]]);
    const auto [start, end] = spans[way.heard[way.chosen[m]]];
    chosenSamples.emplace_back(start * SpeakerActivityModel::frameSamples, end * SpeakerActivityModel::frameSamples);
  }
  // Only where every span is settled: the gains' price falls with the frames
  // measured, and over more than half an hour of speech it is too small to
  // keep one voice from looking like several.
  const bool isEverySpanSettled = way.chosen.size() == way.heard.size();
  if (!told && settings.counting == SpanSpeakerSettings::Counting::byVoiceGains && chosen.size() >= 2 &&
      isEverySpanSettled) {
    way.settled.labels = span_clustering::countedByGains(
        chosen, way.settled.clustered, settings,
        [&](const std::vector<int>& spanLabels, int count) {
          return span_clustering::frameLabels(static_cast<std::int64_t>(frames.count), settings.slotCount,
                                              chosenSamples, chosen, spanLabels, count, settings.temperature);
        },
        [&]() -> span_clustering::VoiceGain {
          auto mixture = std::make_shared<const VoiceMixture>(frames, work, settings.gainMixture);
          return [mixture, work](const std::vector<int>& frameLabels) {
            return mixture->heldOutGain(frameLabels, work);
          };
        });
    way.settled.clusters = *std::max_element(way.settled.labels.begin(), way.settled.labels.end()) + 1;
  }
  std::vector<int> heardLabels(way.heard.size(), -1);
  for (std::size_t m = 0; m < way.chosen.size(); ++m) heardLabels[way.chosen[m]] = way.settled.labels[m];
  if (way.chosen.size() < way.heard.size()) {
    const auto sums = span_clustering::clusterSums(way.settled.labels, chosen, way.settled.clusters);
    const auto lengths = span_clustering::sumLengths(sums);
    for (std::size_t h = 0; h < way.heard.size(); ++h) {
      if (heardLabels[h] >= 0) continue;
      heardLabels[h] = span_clustering::nearestCluster(way.embeddings[way.heard[h]], sums, lengths);
    }
  }
  for (std::size_t h = 0; h < way.heard.size(); ++h) labels[way.heard[h]] = heardLabels[h];
  return labels;
}

}  // namespace

std::shared_ptr<const SpeakerActivityModel> makeClassicalSpeakerActivity(
    std::shared_ptr<const VoiceActivityDetector> detector) {
  return makeClassicalSpeakerActivity(std::move(detector), SpanSpeakerSettings());
}

std::shared_ptr<const SpeakerActivityModel> makeClassicalSpeakerActivity(
    std::shared_ptr<const VoiceActivityDetector> detector, SpanSpeakerSettings settings) {
  auto features = std::make_shared<const VoiceFeatures>();
  return std::make_shared<const SpanClusterActivityModel>(
      std::move(detector),
      [features, settings](std::span<const float> window, const std::vector<SpanClusterActivityModel::Span>& spans,
                           const SpeakerActivityModel::WindowContext& context) {
        return weighedSpans(*features, window, spans, context, settings);
      },
      settings,
      [features, settings](std::span<const float> window, const SpeakerActivityModel::WindowContext& context) {
        auto mixture = std::make_shared<const VoiceMixture>(features->frames(window, context.work), context.work,
                                                            settings.gainMixture);
        return [mixture, work = context.work](const std::vector<int>& labels) {
          return mixture->heldOutGain(labels, work);
        };
      },
      [settings](const std::vector<std::vector<float>>& statistics,
                 const SpeakerActivityModel::RecordingSpans::Neighbours& neighbours,
                 const SpeakerActivityModel::RecordingSpans::Spans& spans, const VoiceFeatures::Frames& frames,
                 std::optional<int> told, const ParallelWork& work) {
        return settledRecordingSpans(statistics, neighbours, spans, frames, settings, told, work);
      });
}

}  // namespace dedava
