// Spans of speech grouped into speakers by their unit-length voice
// embeddings, shared by a window that settles its own spans and by a
// recording settled all at once: the agglomerative clusterer, the loss of
// fit when clusters join, the cut of the clusters down to the speakers the
// evidence carries (SpanSpeakerSettings), the move of spans to the speaker
// they lie closest to, and the spans' labels spread onto 10 ms frames.
#pragma once

#include "speechkit/span_layout.h"
#include "speechkit/span_speaker_settings.h"
#include "speechkit/voice_statistics.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace dedava::span_clustering {

using Vectors = std::vector<std::vector<float>>;
using Sums = std::vector<std::vector<double>>;

bool isZero(const std::vector<float>& vector);

// Agglomerative clustering of unit vectors by cosine similarity: each
// vector's cluster, numbered in order of first appearance. The closest two
// clusters join while they are at least joinSimilarity alike, and then on
// while there are more than maxClusters.
std::vector<int> cluster(const Vectors& vectors, double joinSimilarity, int maxClusters,
                         SpanSpeakerSettings::Linkage linkage = SpanSpeakerSettings::Linkage::average);

// The summed vectors of each of `clusters` clusters.
Sums clusterSums(const std::vector<int>& labels, const Vectors& vectors, int clusters);

// How much better the clusters fit their unit vectors (each to its own
// cluster's summed direction) than one cluster of them all does: the lengths
// of the clusters' sums less the length of their total.
double mergeLoss(const Sums& sums);
double mergeLoss(const std::vector<double>& a, const std::vector<double>& b);

// The cluster whose summed direction the vector lies closest to; -1 where
// no score compares (not a number).
int nearestCluster(const std::vector<float>& vector, const Sums& sums, const std::vector<double>& lengths);
// The lengths nearestCluster divides by: each sum's, at least 1e-12.
std::vector<double> sumLengths(const Sums& sums);

// Cuts the clusters (labels numbered from 0) down to the speakers the
// evidence carries, by the penalties of the settings: small clusters join
// their nearest, then the pair that loses least by joining joins while that
// loss is below the penalty; last, spans move to their nearest cluster. With
// a told count the same joins go on until that many clusters are left,
// whatever the loss (fewer only where there are fewer). Returns the cluster
// count.
int settleSpeakerCount(std::vector<int>& labels, const Vectors& vectors, const SpanSpeakerSettings& settings,
                       std::optional<int> told = std::nullopt);

// Adds one span's value per slot onto the frames [first, end) of frame-major
// values (`slots` a frame), counting the spans covering each frame.
void addCoveringSpan(std::vector<float>& values, std::vector<int>& covering, int slots, std::size_t first,
                     std::size_t end, std::span<const float> perSlot);
// Each frame covered by two spans or more takes their mean.
void averageOverCovering(std::vector<float>& values, const std::vector<int>& covering, int slots);

// Each frame's slot probabilities over `frames` frames (`slots` a frame):
// every span's softmax over the clusters' summed directions (spans in
// samples), averaged over the spans covering the frame.
std::vector<float> slotProbabilities(std::int64_t frames, int slots, const std::vector<span_layout::Span>& spans,
                                     const Vectors& embeddings, const std::vector<int>& labels, int clusters,
                                     double temperature);

// The slot with the highest value above `threshold` among the first `count`
// of a frame's values (the lowest on a tie); -1 where none is above it.
int winningSlot(const float* values, int count, float threshold);

// How much better a labelling of 10 ms frames (a speaker number per frame,
// negative for none) explains the sound than one speaker does.
using VoiceGain = std::function<VoiceMixture::Gain(const std::vector<int>& labels)>;

// The spans' labels (clustered down to the slot count) after the count the
// voices' gains decide (see SpanSpeakerSettings::byVoiceGains): frameLabels
// gives the labelling of the frames that spans settled into a count make,
// and measure makes the gain of a labelling once the first one is to be
// measured.
std::vector<int> countedByGains(const Vectors& embeddings, const std::vector<int>& labels,
                                const SpanSpeakerSettings& settings,
                                const std::function<std::vector<int>(const std::vector<int>& spanLabels, int count)>&
                                    frameLabels,
                                const std::function<VoiceGain()>& measure);

// Each frame's speaker after the spans' labels: the slot the spans covering
// it give the most probability (none, -1, where no span covers it).
std::vector<int> frameLabels(std::int64_t frames, int slots, const std::vector<span_layout::Span>& spans,
                             const Vectors& embeddings, const std::vector<int>& labels, int count,
                             double temperature);

}  // namespace dedava::span_clustering
