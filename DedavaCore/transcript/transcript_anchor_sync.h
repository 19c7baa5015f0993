// How far apart in time two recordings of one event are, from their
// transcripts alone: distinctive words found in both vote for an offset, the
// offset on which the most different words agree wins, and a clock drift is
// fitted when the agreeing words span enough time.
#pragma once

#include "transcript/transcript.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

namespace TranscriptAnchorSync {

struct Result {
  double offset = 0;     // source time minus camera time at camera time 0
  double driftRate = 0;  // source clock rate minus 1; camera t maps to t + offset + driftRate * t
  std::int64_t distinctTokens = 0;       // different words agreeing on the offset
  std::int64_t contradictingTokens = 0;  // most different words agreeing elsewhere within 120 s

  bool operator==(const Result&) const = default;
};

// None when the transcripts give no trustworthy agreement.
std::optional<Result> sync(const Transcript& scratch, const Transcript& source);

// ---- internals, exposed for tests -----------------------------------------

struct AnchorToken {
  std::string text;  // normalised
  double time = 0;   // seconds in its own recording
  bool operator==(const AnchorToken&) const = default;
};

struct Vote {
  double offset = 0;  // recorderTime - cameraTime
  std::string token;
  std::size_t cameraWord = 0;
  double cameraTime = 0;
  double recorderTime = 0;
  bool operator==(const Vote&) const = default;
};

struct Agreement {
  std::size_t distinctTokens = 0;
  std::size_t votes = 0;
  std::size_t first = 0;  // window of the sorted votes: first ... last
  std::size_t last = 0;
};

struct Drift {
  double rate = 0;
  double intercept = 0;
};

// Lower-cased, with everything but letters, marks and digits dropped (NFC).
std::string normalize(std::string_view text);
std::vector<AnchorToken> anchorTokens(const Transcript& transcript);
// Votes sorted by offset; none for an empty list.
std::optional<Agreement> strongestAgreement(const std::vector<Vote>& sortedVotes);
std::optional<Drift> significantDrift(const std::vector<double>& cameraTimes, const std::vector<double>& recorderTimes);
std::int64_t contradictingTokens(const std::vector<Vote>& votes, double offset, double driftRate);
bool isStopword(std::string_view token);

}  // namespace TranscriptAnchorSync

}  // namespace dedava
