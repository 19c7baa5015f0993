/*
 * Measures how much of a clip its recorder leaves silent and turns that into an error with a
 * sentence for the user. The check works out the missing head and tail and returns the error as a
 * value, not a throw, when either exceeds the tolerance. The constructor caps both stretches at
 * the clip length, and the message wording is chosen from the capped values.
 */
#include "audiosync/production_audio_coverage_error.h"

#include "foundation/format.h"

#include <algorithm>

namespace dedava {

namespace {

constexpr const char* kAdvice =
    "Trim the clip to where the recording runs, or use the camera's own audio for this video. Nothing was exported.";

std::string seconds(double value) { return formatFixed(value, 1) + " s"; }

}  // namespace

// The base class is initialised first, so describe reads recorderName before the member
// initialiser moves from it.
ProductionAudioCoverageError::ProductionAudioCoverageError(std::string recorderName, double uncoveredHead,
                                                           double uncoveredTail, double cutDuration)
    : std::runtime_error(describe(recorderName, std::min(uncoveredHead, cutDuration),
                                  std::min(uncoveredTail, cutDuration), cutDuration)),
      recorderName_(std::move(recorderName)),
      uncoveredHead_(std::min(uncoveredHead, cutDuration)),
      uncoveredTail_(std::min(uncoveredTail, cutDuration)),
      cutDuration_(cutDuration) {}

std::optional<ProductionAudioCoverageError> ProductionAudioCoverageError::check(double start, double end,
                                                                                double offset,
                                                                                double recorderDuration,
                                                                                const std::string& recorderName) {
  // A clip from 2 to 12 s with offset -3 and an 8 s recorder runs from recorder time -1 to 9, so
  // head and tail are both 1 s.
  double head = start + offset <= 0 ? -(start + offset) : 0;
  double tail = std::max(0.0, end + offset - recorderDuration);
  if (!(head > toleranceSeconds) && !(tail > toleranceSeconds)) return std::nullopt;
  double cut = std::max(0.0, end - start);
  return ProductionAudioCoverageError(recorderName, head, tail, cut);
}

std::string ProductionAudioCoverageError::describe(const std::string& recorderName, double uncoveredHead,
                                                   double uncoveredTail, double cutDuration) {
  std::string lead = recorderName + ", the recording this video is heard through, ";
  // A clip wholly outside the recording has a stretch capped to exactly cutDuration, hence <= and
  // not <.
  if (cutDuration <= std::max(uncoveredHead, uncoveredTail)) {
    return lead + "doesn't run during this clip, so the clip would be silent. " + kAdvice;
  }
  std::string parts;
  if (uncoveredHead > toleranceSeconds) parts = "starts " + seconds(uncoveredHead) + " after the clip begins";
  if (uncoveredTail > toleranceSeconds) {
    if (!parts.empty()) parts += " and ";
    parts += "ends " + seconds(uncoveredTail) + " before the clip ends";
  }
  return lead + parts + ", so that part of the clip would be silent. " + kAdvice;
}

}  // namespace dedava
