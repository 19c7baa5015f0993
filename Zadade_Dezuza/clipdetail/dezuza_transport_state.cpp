/*
 * Works out the play button's state and wording, the clock text and the clamp of a typed clip end
 * from plain values. state() asks carriesOnFrom() whether playback would go on from the playhead,
 * and in the clip scope that asks isAfterOnPlayerGrid() whether the playhead has left the start.
 * Nothing is kept between calls, so their order doesn't matter.
 */
#include "clipdetail/dezuza_transport_state.h"

#include "foundation/format.h"
#include "look/time_formatting.h"
#include "preview/media_time.h"
#include "shell/dezuza_editor_key_router.h"
#include "transcript/timecode.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

DezuzaTransport::Label DezuzaTransport::label(DezuzaTransportState state) {
  switch (state) {
    case DezuzaTransportState::pause: return {"Pause", "pause.fill", "Pause (Space)."};
    case DezuzaTransportState::resume:
      return {"Resume", "play.fill",
              "Carry on from where you paused — stops at the clip's end (Space). From Start plays the whole clip."};
    case DezuzaTransportState::playFromIn:
      return {"Play", "play.fill", "Play the clip from its start to its end (Space)."};
    case DezuzaTransportState::playFromHead:
      return {"Play from Here", "play.fill",
              "Play the recording from here — keeps going past the clip's end (Space). From Start plays the clip."};
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn about a new state without a label.
  return {};
}

bool DezuzaTransport::isAfterOnPlayerGrid(double positionSeconds, double startSeconds) {
  // The player seeks to ticks of its timescale: a seek to the clip's start
  // lands on the tick nearest to it, which may lie just after it.
  const auto position = preview::MediaTime::fromSeconds(positionSeconds);
  const auto start = preview::MediaTime::fromSeconds(startSeconds);
  // If either time can't be put on the player's timescale, the plain seconds are compared; a NaN
  // then gives false.
  if (!position || !start) return startSeconds < positionSeconds;
  return *start < *position;
}

std::optional<double> DezuzaTransport::carriesOnFrom(const Playhead& playhead, const Clip& clip) {
  const double p = playhead.positionSeconds;
  if (clip.scope == DezuzaPlaybackScope::clip) {
    // For a clip from 10 to 20 s the limit is 19.95: a playhead at 19.94 carries on, one at 19.96
    // plays the clip from its start again.
    if (isAfterOnPlayerGrid(p, clip.trimStartSeconds) && p < clip.trimEndSeconds - nearEndSeconds) return p;
    return std::nullopt;
  }
  const double duration = playhead.durationSeconds.value_or(clip.sourceDurationSeconds);
  // The shorter duration decides: with 59.5 s loaded and 60 s for the source, the limit is 59.45
  // s.
  if (p < std::min(duration, clip.sourceDurationSeconds) - nearEndSeconds) return p;
  return std::nullopt;
}

DezuzaTransportState DezuzaTransport::state(const Playhead& playhead, const Clip& clip) {
  if (playhead.isPlaying) return DezuzaTransportState::pause;
  if (!carriesOnFrom(playhead, clip)) return DezuzaTransportState::playFromIn;
  return clip.scope == DezuzaPlaybackScope::clip ? DezuzaTransportState::resume : DezuzaTransportState::playFromHead;
}

std::string DezuzaTransport::clock(double positionSeconds, const Clip& clip) {
  if (clip.scope == DezuzaPlaybackScope::source) {
    const double total = clip.sourceDurationSeconds;
    const std::string length = TimeFormatting::length(total);
    // Close to the end, or at a position that isn't finite, the total's own text stands on both
    // sides.
    const bool counting = std::isfinite(positionSeconds) && positionSeconds < total - nearEndSeconds;
    const std::string elapsed =
        counting ? Timecode::compact(std::floor(std::max(positionSeconds, 0.0) + 0.001)) : length;
    return elapsed + " / " + length + " in source";
  }
  // An end before the start gives length 0, which holds the elapsed time at 0 too.
  const double length = std::max(clip.trimEndSeconds - clip.trimStartSeconds, 0.0);
  const double elapsed = std::min(std::max(positionSeconds - clip.trimStartSeconds, 0.0), length);
  return TimeFormatting::clipClock(elapsed, length);
}

std::string DezuzaTransport::longestClock(double sourceDurationSeconds) {
  const std::string length = TimeFormatting::length(sourceDurationSeconds);
  return length + " / " + length + " in source";
}

std::string DezuzaTransport::rateTitle(double rate) { return formatShortest(rate) + "×"; }

double DezuzaTransport::settingOut(double proposedSeconds, double currentInSeconds, double sourceDurationSeconds) {
  // Tested apart because std::max returns its first argument when the comparison is false, which
  // would let a NaN through.
  const double duration = std::isnan(sourceDurationSeconds) ? 0 : std::max(sourceDurationSeconds, 0.0);
  const double candidate = std::min(proposedSeconds, duration);
  // A start at 59.95 s in a 60 s recording gives 60, not 60.05.
  const double earliest =
      std::min(std::max(currentInSeconds, 0.0) + DezuzaEditorTransportMath::shortestClipSeconds, duration);
  // A proposed NaN passes through std::min and is replaced here by the earliest end. With a start
  // at 10 s, a typed 5 becomes 10.1.
  return std::isnan(candidate) ? earliest : std::max(candidate, earliest);
}

}  // namespace dedava::dezuza
