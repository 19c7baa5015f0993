// The per-recording analysis phases, always taken in this order, and the
// status of one phase. Stored as their case-name texts.
#pragma once

#include "foundation/json_value.h"

#include <array>
#include <functional>

namespace dedava {

enum class SourceProcessingPhase { transcribe, identifySpeakers, selectAudioSource };

enum class SourceProcessingPhaseStatus { pending, running, complete, skipped, failed };

inline constexpr std::array<SourceProcessingPhase, 3> allSourceProcessingPhases{
    SourceProcessingPhase::transcribe, SourceProcessingPhase::identifySpeakers,
    SourceProcessingPhase::selectAudioSource};
// The order automatic processing takes; the same list.
inline constexpr const auto& automaticSourceProcessingOrder = allSourceProcessingPhases;

template <>
struct JsonEnumNames<SourceProcessingPhase> {
  static constexpr std::array<std::pair<SourceProcessingPhase, std::string_view>, 3> cases{{
      {SourceProcessingPhase::transcribe, "transcribe"},
      {SourceProcessingPhase::identifySpeakers, "identifySpeakers"},
      {SourceProcessingPhase::selectAudioSource, "selectAudioSource"},
  }};
};

template <>
struct JsonEnumNames<SourceProcessingPhaseStatus> {
  static constexpr std::array<std::pair<SourceProcessingPhaseStatus, std::string_view>, 5> cases{{
      {SourceProcessingPhaseStatus::pending, "pending"},
      {SourceProcessingPhaseStatus::running, "running"},
      {SourceProcessingPhaseStatus::complete, "complete"},
      {SourceProcessingPhaseStatus::skipped, "skipped"},
      {SourceProcessingPhaseStatus::failed, "failed"},
  }};
};

}  // namespace dedava
