/*
 * Pairs a video with the separate recording that shares its sound, and writes the sentences that
 * explain the outcome. resolve narrows the candidates, then asks transcriptAnchorOutcome, which
 * compares transcripts, ranks the pairs and fine-times the winner. An empty optional from that
 * step means the words settled nothing, and acousticOutcome takes over; a filled one is final,
 * even when it holds a rejection. The cache passed to the constructor is kept by pointer, so it
 * must outlive the resolver.
 */
#include "audiosync/audio_source_sync_resolver.h"

#include "foundation/cancellation.h"
#include "foundation/format.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

namespace dedava {

std::string AudioSourceSyncResolver::durationLabel(double seconds) {
  double whole = std::floor(seconds);
  // The comparison is false for a not-a-number value and isfinite rejects infinity, so both become
  // 0 before the cast, which would otherwise be undefined. For example 3725.9 gives 3725 and
  // prints as 1:02:05, while 65 prints as 1:05.
  std::int64_t s = whole > 0 && std::isfinite(whole) ? static_cast<std::int64_t>(whole) : 0;
  if (s < 3600) return formatInteger(s / 60) + ":" + formatZeroPadded(s % 60, 2);
  return formatInteger(s / 3600) + ":" + formatZeroPadded((s % 3600) / 60, 2) + ":" + formatZeroPadded(s % 60, 2);
}

std::string AudioSourceSyncResolver::rejectionReason(
    const std::string& reason, const std::vector<AudioSync::CandidateIndexCoverage>& indexCoverage) {
  std::vector<std::string> pieces{reason};
  for (const auto& entry : indexCoverage) {
    if (!entry.failureReason && entry.reachedEnd) continue;
    std::string name = std::filesystem::path(entry.sourceMediaPath).filename().string();
    std::string detail = entry.failureReason    ? *entry.failureReason
                         : !entry.expectedDuration ? std::string("decode failed")
                                                   : "stopped short of its " + durationLabel(*entry.expectedDuration) +
                                                         " duration";
    if (entry.indexedThrough > 0)
      pieces.push_back(name + " only indexed to " + durationLabel(entry.indexedThrough) + " (" + detail +
                       "), so it was not tested.");
    else
      pieces.push_back(name + " could not be indexed (" + detail + ").");
  }
  return joined(pieces, " ");
}

}  // namespace dedava

// ---- decision ---------------------------------------------------------------

namespace dedava {

namespace {

std::string fileNameOf(const std::filesystem::path& url) { return url.filename().string(); }

void tellResolverProgress(const AudioSourceSyncResolver::Progress& progress, const std::string& text) {
  if (progress) progress(text);
}

// A transcript in the request's map wins, and the lookup is called just for ids the map lacks.
// With an empty result the recording can't take part in the word vote.
std::optional<Transcript> transcriptOf(const AudioSourceSyncResolver::Request& request, const Uuid& id) {
  if (auto found = request.transcriptsByAssetID.find(id); found != request.transcriptsByAssetID.end())
    return found->second;
  if (request.transcriptLookup) return request.transcriptLookup(id);
  return std::nullopt;
}

std::vector<AudioSync::Candidate> anchorRecords(const std::vector<AudioSourceSyncResolver::AnchorPair>& pairs,
                                                double winnerOffset, double winnerScore) {
  std::vector<AudioSync::Candidate> records;
  // Reads the front without a check, so pairs must not be empty and must have the winner first.
  // The winner gets the final offset passed in, while the others keep the offset of their word
  // match.
  const Uuid& winner = pairs.front().candidate.id;
  for (const auto& pair : pairs) {
    if (pair.sync.distinctTokens <= 7) continue;
    bool isWinner = pair.candidate.id == winner;
    records.push_back({pair.candidate.id, pair.candidate.url.string(), isWinner ? winnerOffset : pair.sync.offset,
                       isWinner ? winnerScore : AudioSourceSyncResolver::anchorScore(pair.sync.distinctTokens), 0});
  }
  return records;
}

}  // namespace

AudioSourceSyncResolver::AudioSourceSyncResolver(AudioSyncCandidateCache& cache) : cache_(&cache) {}

AudioSyncFineTiming AudioSourceSyncResolver::fineTiming() const {
  return AudioSyncFineTiming(cache_->config(), cache_->decoder());
}

// The video itself is dropped by id. One audio-only recording is enough to leave out every other
// video: with two cameras and one recorder, just the recorder is tried.
std::vector<AudioSourceSyncResolver::Recording> AudioSourceSyncResolver::candidates(const Request& request) {
  std::vector<Recording> others, preferred;
  for (const auto& recording : request.candidateSources) {
    if (recording.id == request.visualSource.id) continue;
    others.push_back(recording);
    if (!recording.isVideo) preferred.push_back(recording);
  }
  return preferred.empty() ? others : preferred;
}

AudioSourceSyncResolver::Result AudioSourceSyncResolver::resolve(const Request& request,
                                                                 const std::stop_token& stopToken) const {
  std::vector<Recording> tried = candidates(request);
  if (tried.empty()) {
    AudioSync::Report report;
    report.rejectionReason = noCandidatesReason;
    return {std::nullopt, std::move(report)};
  }
  if (auto outcome = transcriptAnchorOutcome(request, tried, stopToken)) return std::move(*outcome);
  return acousticOutcome(request, tried, stopToken);
}

AudioSourceSyncResolver::AnchorVerdict AudioSourceSyncResolver::anchorVerdict(
    const std::vector<AnchorPair>& sortedPairs) {
  if (sortedPairs.empty() || sortedPairs.front().sync.distinctTokens <= 7) return AnchorVerdict::none;
  const AnchorPair& best = sortedPairs.front();
  for (std::size_t i = 1; i < sortedPairs.size(); ++i) {
    // Another entry for the same recording is no rival, so it can't make the winner ambiguous.
    if (sortedPairs[i].candidate.id == best.candidate.id) continue;
    // The winner needs at least twice the words of the best rival: 20 against 10 passes, 20
    // against 11 gives no verdict. The first rival is the strongest because of the sort, so the
    // loop ends after it.
    if (static_cast<double>(best.sync.distinctTokens) < 2.0 * static_cast<double>(sortedPairs[i].sync.distinctTokens))
      return AnchorVerdict::none;
    break;
  }
  return best.sync.contradictingTokens >= 8 ? AnchorVerdict::contradicted : AnchorVerdict::fineTime;
}

double AudioSourceSyncResolver::anchorScore(std::int64_t distinctTokens) {
  // Rises by 0.0025 per word from 0.55 and is capped at 0.97, which is reached at 168 words. The
  // floor of 8 words gives 0.57 and 20 words give 0.60.
  return std::min(static_cast<double>(distinctTokens) / 400.0 + 0.55, 0.97);
}

std::string AudioSourceSyncResolver::anchorReason(std::int64_t distinctTokens, double transcriptOffset,
                                                  const std::optional<AudioSyncFineTiming::Result>& fine,
                                                  double finalDriftRate) {
  std::string suffix = fine ? ", fine-timed at " + formatInteger(fine->points) + " points to " +
                                  formatFixed(fine->offset, 3) + "s"
                            : std::string(", not confirmed acoustically");
  std::string drift = finalDriftRate != 0 ? ", clock drift " + formatFixed(finalDriftRate * 1e6, 0) + " ppm" : "";
  return "Transcript-anchor sync: " + formatInteger(distinctTokens) + " distinct shared words agree on offset " +
         formatFixed(transcriptOffset, 1) + "s" + suffix + drift + ".";
}

std::string AudioSourceSyncResolver::contradictedReason(const std::filesystem::path& url) {
  return "Parts of the camera matched " + fileNameOf(url) +
         " at different offsets, so no single sync fits; skipped rather than misalign part of it.";
}

std::optional<AudioSourceSyncResolver::Result> AudioSourceSyncResolver::transcriptAnchorOutcome(
    const Request& request, const std::vector<Recording>& candidates, const std::stop_token& stopToken) const {
  auto cameraTranscript = transcriptOf(request, request.visualSource.id);
  if (!cameraTranscript) return std::nullopt;
  std::vector<AnchorPair> pairs;
  for (const auto& candidate : candidates) {
    if (stopToken.stop_requested()) throw CancelledError();
    auto transcript = transcriptOf(request, candidate.id);
    if (!transcript) continue;
    if (auto sync = TranscriptAnchorSync::sync(*cameraTranscript, *transcript)) pairs.push_back({candidate, *sync});
  }
  // Stable, so recordings with equal word counts stay in candidate order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const AnchorPair& a, const AnchorPair& b) {
    return a.sync.distinctTokens > b.sync.distinctTokens;
  });
  AnchorVerdict verdict = anchorVerdict(pairs);
  if (verdict == AnchorVerdict::none) return std::nullopt;
  const AnchorPair& best = pairs.front();
  const double bestScore = anchorScore(best.sync.distinctTokens);
  // A contradiction ends the search with a rejection instead of falling back to the acoustic step.
  // The candidates are still recorded with their word offsets.
  if (verdict == AnchorVerdict::contradicted) {
    AudioSync::Report report;
    report.candidates = anchorRecords(pairs, best.sync.offset, bestScore);
    report.rejectionReason = rejectionReason(contradictedReason(best.candidate.url), {});
    return Result{std::nullopt, std::move(report)};
  }

  tellResolverProgress(request.progress, "Fine-timing audio");
  const AudioSyncFineTiming timing = fineTiming();
  const AudioSyncFineTiming::Recording camera{request.visualSource.url, request.visualSource.duration};
  const AudioSyncFineTiming::Recording recorder{best.candidate.url, best.candidate.duration};
  auto fine = timing.refineAlongClip(camera, recorder, best.sync.offset, best.sync.driftRate, 0.5, 3, stopToken);
  // When the first refinement gives nothing, a sound match looks for a better starting offset. The
  // refinement is repeated only if that start moved by more than 0.25 s: from 12.3 to 12.7 it runs
  // again, from 12.3 to 12.5 it does not, as it would start from nearly the same place.
  if (!fine) {
    auto acoustic = timing.refineOffsetAcoustically(camera, recorder, best.sync.offset, best.sync.driftRate, stopToken);
    if (acoustic && std::abs(*acoustic - best.sync.offset) > 0.25)
      fine = timing.refineAlongClip(camera, recorder, *acoustic, best.sync.driftRate, 0.5, 3, stopToken);
  }
  // Without a fine result the word offset and drift still stand, and the reason text says they
  // were not confirmed acoustically.
  const double offset = fine ? fine->offset : best.sync.offset;
  const double driftRate = fine ? fine->driftRate : best.sync.driftRate;
  AudioSync::Choice choice{best.candidate.id, best.candidate.url.string(), offset, driftRate, bestScore,
                           anchorReason(best.sync.distinctTokens, best.sync.offset, fine, driftRate)};
  debugLog([&] { return "audio-sync transcript anchor visual=" + request.visualSource.displayName + " " + choice.reason; });
  AudioSync::Report report;
  // Copied here, before the return moves choice away, so the report and the result hold the same
  // pairing.
  report.choice = choice;
  report.candidates = anchorRecords(pairs, offset, bestScore);
  return Result{std::move(choice), std::move(report)};
}

}  // namespace dedava
