// The application model's audio matcher as tests script it: it answers after
// a delay on the main executor's virtual clock, adopting the one recorder it
// was given (offset 1.25 s, drift 12 ppm, matched by its sound) or, when
// refusing, choosing nothing with a reason.
#pragma once

#include "appmodel/app_model.h"

#include <chrono>

namespace dedava::dezuza::testing {

inline AppModel::AudioSourceSelection scriptedMatcher(int& matches, std::chrono::milliseconds delay,
                                                      bool refuse = false) {
  using Stage = AutomaticAudioSourceSelectionStage;
  return [&matches, delay, refuse](Stage::Request request) -> Task<Stage::Result> {
    ++matches;
    co_await sleepFor(delay);
    Stage::Result result;
    if (refuse) {
      result.report.rejectionReason = "Its speech never lines up with the video's.";
      co_return result;
    }
    const SourceAsset& chosen = request.candidateSources.at(0);
    result.choice = AudioSync::Choice{chosen.id, chosen.url.string(), 1.25, 0.000012, 0.9, "Audio pattern: matched."};
    result.report.choice = result.choice;
    co_return result;
  };
}

}  // namespace dedava::dezuza::testing
