/*
 * Turns a session's phase, recording count, start time and fractions into the plain values a
 * progress card draws. currentStep() places the phase on the three steps, and rail() compares each
 * step with that place. The rest read the phase, or the flow itself, directly. The functions are
 * static and keep no state, so they can be called in whatever order, with the flow as it is at
 * that moment.
 */
#include "mainwindow/dezuza_progress_strip.h"

#include "session/progress_copy.h"

#include <algorithm>

namespace dedava::dezuza {

using Phase = DezuzaFlow::Phase;

// A count below 2, zero included, gets the singular wording, so no number shows before there are
// two recordings.
std::string DezuzaProgressStrip::phaseTitle(Phase phase, std::int64_t recordings) {
  switch (phase) {
    case Phase::starting: return "Starting up";
    case Phase::importing:
      return recordings < 2 ? "Importing the recording" : "Importing " + std::to_string(recordings) + " recordings";
    case Phase::analyzing: return recordings < 2 ? "Reading your recording" : "Reading your recordings";
    case Phase::clipping: return "Finding clips";
    case Phase::complete: return "Done";
    case Phase::failed: return "Failed";
  }
  // A phase value that matches no case gets an empty title.
  return {};
}

// The recording count matters only before clipping: with 3 recordings, analyzing promises clips
// "once all 3 recordings are read", while clipping gives the general note.
std::string DezuzaProgressStrip::waitingNote(Phase phase, std::int64_t recordings) {
  const bool beforeClipping = phase == Phase::starting || phase == Phase::importing || phase == Phase::analyzing;
  if (beforeClipping && recordings >= 2) {
    return "The first clips appear once all " + std::to_string(recordings) +
           " recordings are read. After that each clip shows in the list when it's ready, and you can watch and "
           "export it while the rest are found.";
  }
  return "Clips appear in the list as soon as each one is ready. You can watch and export them while the rest are "
         "found.";
}

int DezuzaProgressStrip::currentStep(Phase phase) {
  switch (phase) {
    case Phase::starting:
    case Phase::importing: return 0;
    case Phase::analyzing: return 1;
    case Phase::clipping: return 2;
    case Phase::complete: return 3;
    case Phase::failed: return -1;
  }
  return -1;
}

// For analyzing the current step is 1, which makes the rail done, current, ahead. Complete gives
// 3, past the last index, so all three are done; failed gives -1, so all three are ahead.
std::array<DezuzaProgressStrip::Step, 3> DezuzaProgressStrip::rail(Phase phase) {
  const int current = currentStep(phase);
  std::array<Step, 3> made;
  for (int index = 0; index < 3; ++index) {
    made[index].name = std::string(steps[index]);
    made[index].kind = index < current ? Step::Kind::done : index == current ? Step::Kind::current : Step::Kind::ahead;
  }
  return made;
}

std::string DezuzaProgressStrip::elapsedText(const DezuzaFlow& flow, DezuzaFlow::TimePoint now) {
  const double seconds = std::chrono::duration<double>(now - flow.startedAt.get()).count();
  // A start 5 seconds after `now` gives -5, which is raised to 0 before formatting.
  return "Running for " + DezuzaProgressCopy::elapsed(std::max(seconds, 0.0));
}

// An empty optional means no bar at all, whereas a Bar whose fraction is empty is still a bar,
// without a known length.
std::optional<DezuzaProgressStrip::Bar> DezuzaProgressStrip::bar(const DezuzaFlow& flow) {
  if (flow.phase() == Phase::analyzing) return Bar{flow.analysisFraction.get()};
  if (flow.phase() == Phase::clipping) return Bar{flow.clippingFraction.get()};
  return std::nullopt;
}

}  // namespace dedava::dezuza
