// The running session's progress card as values: the headline for the
// phase, the three-step rail, the status line with "Running for …", the
// spend line and the progress bar, and the waiting note of the empty detail
// pane. Reads the flow it is given; keeps nothing.
#pragma once

#include "session/flow.h"

#include <array>
#include <optional>
#include <string>

namespace dedava::dezuza {

struct DezuzaProgressStrip {
  DezuzaProgressStrip() = delete;

  static constexpr std::array<std::string_view, 3> steps{"Import", "Read", "Find clips"};
  static constexpr std::string_view elapsedIdentifier = "dezuza.progress.elapsed";
  static constexpr std::string_view spendIdentifier = "dezuza.progress.spend";

  struct Step {
    std::string name;
    enum class Kind { done, current, ahead } kind = Kind::ahead;
  };
  struct Bar {
    std::optional<double> fraction;  // none: indeterminate
  };

  static std::string phaseTitle(DezuzaFlow::Phase phase, std::int64_t recordings);
  static std::string waitingNote(DezuzaFlow::Phase phase, std::int64_t recordings);
  // 0 starting and importing, 1 analysing, 2 clipping, 3 complete, -1 failed.
  static int currentStep(DezuzaFlow::Phase phase);
  static std::array<Step, 3> rail(DezuzaFlow::Phase phase);
  static bool showsActivity(DezuzaFlow::Phase phase) { return phase != DezuzaFlow::Phase::failed; }
  // "Running for 1 min 1 s" from the start to `now`; "0 s" for a start ahead.
  static std::string elapsedText(const DezuzaFlow& flow, DezuzaFlow::TimePoint now);
  // Only while analysing or clipping.
  static std::optional<Bar> bar(const DezuzaFlow& flow);
};

}  // namespace dedava::dezuza
