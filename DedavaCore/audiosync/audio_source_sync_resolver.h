// The matcher that finds which separate recording carries a video's sound.
// Shared helpers of every step of audio-source matching: the debug switch of
// its diagnostic lines and the coverage notes of its rejection reasons.
#pragma once

#include "audiosync/audio_sync_records.h"
#include "foundation/core_log.h"

#include <concepts>
#include <string>
#include <vector>

namespace dedava {

struct AudioSourceSyncResolver {
  AudioSourceSyncResolver() = delete;

  // The environment variable that must be exactly "1" for debug lines.
  static constexpr const char* debugVariable = "DEDAVA_AUDIO_SOURCE_DEBUG";
  static constexpr const char* debugPrefix = "[audio-source-debug] ";

  // Writes "[audio-source-debug] " + message when the switch is on; the
  // message is built only then.
  template <std::invocable Message>
  static void debugLog(Message&& message) {
    CoreLog::debug([&] { return std::string(debugPrefix) + std::string(message()); }, debugVariable);
  }

  // The reason followed by a note for every recording that could not be read
  // to its end or stopped on a failure, joined with single spaces.
  static std::string rejectionReason(const std::string& reason,
                                     const std::vector<AudioSync::CandidateIndexCoverage>& indexCoverage);

  // "m:ss" below an hour, "h:mm:ss" from there; negative as 0.
  static std::string durationLabel(double seconds);
};

}  // namespace dedava
