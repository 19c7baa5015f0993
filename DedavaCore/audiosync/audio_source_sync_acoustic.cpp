// The resolver's decision by sound: onset features of every recorder and of
// the camera, matched, ranked by uniqueness, the best accepted one fine-timed.

#include "audiosync/audio_source_sync_resolver.h"
#include "audiosync/audio_sync_memory_budget.h"
#include "audiosync/bounded_map.h"
#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "runtime/system_conditions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <limits>

namespace dedava {

namespace {

using Resolver = AudioSourceSyncResolver;

// Progress is optional, and calling an empty std::function would throw.
void tell(const Resolver::Progress& progress, const std::string& text) {
  if (progress) progress(text);
}

// Turns a stop request into CancelledError, so cancellation leaves acousticOutcome as an exception
// and never as a "nothing matched" result.
void stopIfRequested(const std::stop_token& stopToken) {
  if (stopToken.stop_requested()) throw CancelledError();
}

// A recorder read to its end, with features to match. The shared pointers keep features and
// samples alive through matching and fine-timing.
struct Usable {
  Resolver::Recording recording;
  std::shared_ptr<const AudioOnsetCorrelator::Features> features;
  std::shared_ptr<const DiskBackedSamples> samples;
};

// Carries the samples but not the features, since only fine-timing still needs data after the
// match.
struct Ranked {
  Resolver::Recording recording;
  AudioOnsetCorrelator::Match match;
  std::shared_ptr<const DiskBackedSamples> samples;
};

Resolver::Result unchosen(std::string reason, std::vector<AudioSync::Candidate> candidates,
                          std::vector<AudioSync::CandidateIndexCoverage> coverage) {
  AudioSync::Report report;
  report.candidates = std::move(candidates);
  // Must run before coverage is moved into the report on the next line.
  report.rejectionReason = Resolver::rejectionReason(reason, coverage);
  report.indexCoverage = std::move(coverage);
  return {std::nullopt, std::move(report)};
}

AudioSyncCandidateCache::Recording cacheRecording(const Resolver::Recording& recording) {
  return {recording.id, recording.url, recording.duration};
}

}  // namespace

// Maps uniqueness to 0.5 through 0.99: 8 gives 0.7, and from 19.6 upwards the score stays at 0.99.
// The negated test sends NaN to 0.5 together with negative values; std::min would let it through.
double Resolver::acousticScore(double uniqueness) {
  if (!(uniqueness >= 0)) return 0.5;
  return std::min(uniqueness / 40.0, 0.49) + 0.5;
}

// Takes the drift separately from the match because fine-timing may have replaced it. The wording
// "zero drift" needs an exact 0; a rate of 0.00012 reads as "drift 120 ppm".
std::string Resolver::acousticReason(const AudioOnsetCorrelator::Match& match, double minUniqueness,
                                     double finalDriftRate, std::optional<int> finePoints) {
  std::string drift = finalDriftRate != 0 ? "drift " + formatFixed(finalDriftRate * 1e6, 0) + " ppm" : "zero drift";
  std::string fine = finePoints ? " fine-timed at " + formatInteger(*finePoints) + " points" : " not fine-timed";
  return "Audio pattern match: uniqueness " + formatFixed(match.uniqueness, 1) + " (needs " +
         formatFixed(minUniqueness, 1) + "), " + formatInteger(match.agreeingChunks) + " of " +
         formatInteger(match.chunks) + " chunks agree, " + drift + "," + fine + ".";
}

std::string Resolver::noUsableIndexReason(const std::vector<AudioSync::CandidateIndexCoverage>& coverage) {
  // One recorder that stopped short is enough for the read-failure wording, since it might have
  // been the one that matched. An empty list gets the other message.
  bool stoppedShort = std::any_of(coverage.begin(), coverage.end(), [](const auto& entry) { return !entry.reachedEnd; });
  return stoppedShort ? "No candidate recorder could be read all the way through, so none could be tested — this "
                        "is a read failure, not a judgement that nothing matched."
                      : "No candidate produced any audio to match.";
}

// Limits parallel feature builds by memory and by half the active cores, and never returns less
// than one. With 8 cores, 6 candidates and room for 3 builds the result is 3.
int Resolver::featureWarmupConcurrency(const std::vector<Recording>& candidates,
                                       const AudioOnsetCorrelator::Config& config, std::int64_t budgetBytes,
                                       int activeCores) {
  if (candidates.size() <= 1) return 1;
  // Every build is costed as the longest known recording, because the longest ones may run at the
  // same time.
  double longest = 0;
  int unknown = 0;
  for (const auto& candidate : candidates) {
    if (std::isfinite(candidate.duration) && candidate.duration > 0)
      longest = std::max(longest, candidate.duration);
    else
      ++unknown;
  }
  // Without any known duration there is nothing to size a build by, so the recorders are read one
  // at a time.
  if (longest <= 0) return 1;
  if (unknown > 0)
    debugLog([&] {
      return "feature warmup: " + formatInteger(unknown) + " candidate(s) of unknown duration sized as the longest known (" +
             formatFixed(longest, 0) + "s)";
    });
  // At least one byte, so the division below cannot be by zero.
  std::int64_t perBuild = std::max<std::int64_t>(1, AudioSyncMemoryBudget::peakBuildBytes(longest, config));
  std::int64_t byBudget = budgetBytes / perBuild;
  std::int64_t byCores = std::min<std::int64_t>(activeCores / 2, static_cast<std::int64_t>(candidates.size()));
  // One build still runs when the budget is smaller than a single build or when only one core is
  // active.
  return static_cast<int>(std::max<std::int64_t>(1, std::min(byBudget, byCores)));
}

// Reads all recorders and the camera, matches each usable recorder, and fine-times the most unique
// accepted one. Missing matches come back as a Result with a reason, while cancellation and an
// unreadable camera are thrown.
Resolver::Result Resolver::acousticOutcome(const Request& request, const std::vector<Recording>& candidates,
                                           const std::stop_token& stopToken) const {
  const AudioOnsetCorrelator::Config& config = cache_->config();
  const std::string count = formatInteger(static_cast<std::int64_t>(candidates.size()));
  stopIfRequested(stopToken);
  tell(request.progress, "Reading recorder audio 0/" + count);
  int parallelism = featureWarmupConcurrency(candidates, config, AudioSyncMemoryBudget::subsystemBytes() / 4,
                                             activeProcessorCount());
  // The camera's own features are read beside the recorders'; they are
  // withdrawn when no recorder turns out usable.
  std::stop_source cameraStop;
  // Declared before cameraBuild on purpose: a future from std::async waits for its task when
  // destroyed, so the task ends before the stop source it refers to goes away. Through this
  // callback, stopping the caller's token also stops the camera read.
  std::stop_callback forwardStop(stopToken, [&cameraStop] { cameraStop.request_stop(); });
  auto cameraBuild = std::async(std::launch::async, [&] {
    return cache_->features(cacheRecording(request.visualSource), {}, cameraStop.get_token());
  });
  auto builds = mapBounded(
      parallelism, candidates,
      [&](std::size_t finished) {
        tell(request.progress, "Reading recorder audio " + formatInteger(static_cast<std::int64_t>(finished)) + "/" + count);
      },
      [&](std::size_t index, const Recording& candidate, std::stop_token buildStop) {
        stopIfRequested(buildStop);
        // Stays empty when the caller wants no progress. Otherwise it puts the recorder's position
        // in front of each message, as in "Reading recorder 2/5 · ".
        AudioSyncCandidateCache::Progress detail;
        if (request.progress)
          detail = [&request, prefix = "Reading recorder " + formatInteger(static_cast<std::int64_t>(index + 1)) + "/" +
                                       count + " \u00B7 "](const std::string& text) { request.progress(prefix + text); };
        return cache_->features(cacheRecording(candidate), detail, buildStop);
      },
      stopToken);
  stopIfRequested(stopToken);

  std::vector<AudioSync::CandidateIndexCoverage> coverage;
  std::vector<Usable> usable;
  // builds[i] belongs to candidates[i]. A recorder read only in part is not matched even if it has
  // features, but its coverage still reaches the report.
  for (std::size_t i = 0; i < builds.size(); ++i) {
    coverage.push_back(builds[i].coverage);
    if (builds[i].coverage.reachedEnd && builds[i].features)
      usable.push_back({candidates[i], builds[i].features, builds[i].samples});
  }
  debugLog([&] {
    return "audio-sync features visual=" + request.visualSource.displayName +
           " usable=" + formatInteger(static_cast<std::int64_t>(usable.size())) + "/" + count;
  });
  if (usable.empty()) {
    // Leaving the function waits for the camera task, so it is told to stop first.
    cameraStop.request_stop();
    return unchosen(noUsableIndexReason(coverage), {}, coverage);
  }

  tell(request.progress, "Reading camera audio");
  // Blocks until the camera is read, and rethrows whatever its task threw.
  auto camera = cameraBuild.get();
  // Comes before the interrupted test, so a read cut short by the caller surfaces as cancellation
  // and not as a camera read error.
  stopIfRequested(stopToken);
  if (camera.interrupted || !camera.features)
    throw AudioSyncCameraReadError(request.visualSource.url.filename().string(),
                                   camera.coverage.failureReason.value_or("decode failed"));

  tell(request.progress, "Matching audio");
  const AudioOnsetCorrelator correlator(config);
  std::vector<Ranked> ranked;
  for (const auto& recorder : usable) {
    stopIfRequested(stopToken);
    // Recorders that yield no line are left out of both the ranking and the reported candidates.
    if (auto match = correlator.match(*camera.features, *recorder.features)) {
      debugLog([&] {
        return "audio-sync match " + recorder.recording.displayName + " offset=" + formatFixed(match->offset, 3) +
               " uniqueness=" + formatFixed(match->uniqueness, 2) + " agreeing=" + formatInteger(match->agreeingChunks) +
               "/" + formatInteger(match->chunks) + " contradicting=" + formatInteger(match->contradictingChunks);
      });
      ranked.push_back({recorder.recording, *match, recorder.samples});
    }
  }
  // Stable, so recorders of equal uniqueness keep the order in which the candidates were given.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.match.uniqueness > b.match.uniqueness; });
  std::vector<AudioSync::Candidate> reported;
  // Collected before acceptance is decided, so a rejection lists the best contenders as well.
  for (std::size_t i = 0; i < std::min<std::size_t>(12, ranked.size()); ++i)
    reported.push_back({ranked[i].recording.id, ranked[i].recording.url.string(), ranked[i].match.offset,
                        acousticScore(ranked[i].match.uniqueness), 0});
  if (ranked.empty()) return unchosen(silentCameraReason, {}, coverage);

  // The winner need not be the front entry: a recorder at uniqueness 20 with a contradicting chunk
  // is passed over for an accepted one at 9.
  auto accepted = std::find_if(ranked.begin(), ranked.end(), [](const Ranked& entry) { return entry.match.isAccepted; });
  if (accepted == ranked.end()) {
    // Without a contradicting chunk, only too little uniqueness can have blocked acceptance, so
    // the message gives both numbers. Any contradiction is reported in its place, even if
    // uniqueness was low too.
    const Ranked& best = ranked.front();
    std::string reason =
        best.match.contradictingChunks < 1
            ? "No recorder matched the camera's audio pattern uniquely enough: best was " +
                  best.recording.url.filename().string() + " at uniqueness " + formatFixed(best.match.uniqueness, 1) +
                  " (needs " + formatFixed(config.minUniqueness, 1) + ")."
            : contradictedReason(best.recording.url);
    return unchosen(std::move(reason), std::move(reported), std::move(coverage));
  }

  tell(request.progress, "Fine-timing audio");
  auto fine = fineTiming().refineAlongClip({request.visualSource.url, request.visualSource.duration, camera.samples},
                                           {accepted->recording.url, accepted->recording.duration, accepted->samples},
                                           accepted->match.offset, accepted->match.driftRate, 0.06, 1, stopToken);
  // If fine-timing gives no result, the coarse offset and drift from the chunk line stand, and the
  // reason says "not fine-timed".
  const double offset = fine ? fine->offset : accepted->match.offset;
  const double driftRate = fine ? fine->driftRate : accepted->match.driftRate;
  // The score still comes from the coarse match's uniqueness; fine-timing changes only the offset,
  // the drift and the wording.
  AudioSync::Choice choice{accepted->recording.id,
                           accepted->recording.url.string(),
                           offset,
                           driftRate,
                           acousticScore(accepted->match.uniqueness),
                           acousticReason(accepted->match, config.minUniqueness, driftRate,
                                          fine ? std::optional<int>(fine->points) : std::nullopt)};
  AudioSync::Report report;
  // A copy, because choice itself is moved into the result below.
  report.choice = choice;
  report.candidates = std::move(reported);
  report.indexCoverage = std::move(coverage);
  return {std::move(choice), std::move(report)};
}

}  // namespace dedava
