// The clip view's transport rules without widgets: what the main play button
// does at the playhead, the clock text, the speed titles and the clamp of a
// typed clip end. Pure functions of the values the view observes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

// Which part of the recording the transport plays.
enum class DezuzaPlaybackScope { clip, source };

// What the main play button does now.
enum class DezuzaTransportState { pause, resume, playFromIn, playFromHead };

struct DezuzaTransport {
  DezuzaTransport() = delete;

  // A playhead closer than this to the end counts as at the end.
  static constexpr double nearEndSeconds = 0.05;

  struct Label {
    std::string_view title;
    std::string_view symbol;
    std::string_view help;
  };
  static Label label(DezuzaTransportState state);
  // The order in which the main button lays its titles out to reserve the widest.
  static constexpr DezuzaTransportState allStates[] = {DezuzaTransportState::pause, DezuzaTransportState::resume,
                                                       DezuzaTransportState::playFromHead,
                                                       DezuzaTransportState::playFromIn};

  // What the player shows, as the transport reads it.
  struct Playhead {
    bool isPlaying = false;
    double positionSeconds = 0;
    std::optional<double> durationSeconds;  // the loaded item's, when known
  };
  struct Clip {
    DezuzaPlaybackScope scope = DezuzaPlaybackScope::clip;
    double trimStartSeconds = 0;
    double trimEndSeconds = 0;
    double sourceDurationSeconds = 0;
  };

  // Where a press of the main button starts, when it does not start at the
  // clip's start: inside the clip before its end (clip scope) or before the
  // recording's end (source scope). None: it plays the clip from its start.
  // A playhead on the player's tick of the clip's start is on the start.
  static std::optional<double> carriesOnFrom(const Playhead& playhead, const Clip& clip);
  // Whether the position lies after the start by a tick or more of the
  // player's timescale (both taken to their nearest tick).
  static bool isAfterOnPlayerGrid(double positionSeconds, double startSeconds);
  static DezuzaTransportState state(const Playhead& playhead, const Clip& clip);

  // "0:12 / 0:42" in the clip scope; "12:03 / 1:02:10 in source" in the source scope.
  static std::string clock(double positionSeconds, const Clip& clip);
  // The longest clock the clip can show, for the width the clock keeps.
  static std::string longestClock(double sourceDurationSeconds);

  // A speed as the menu writes it: "0.5×", "1×", "1.25×".
  static std::string rateTitle(double rate);
  // Whether a speed is the one chosen (within a thousandth).
  static bool isChosenRate(double rate, double playbackRate) {
    return rate - playbackRate < 0.001 && playbackRate - rate < 0.001;
  }

  // The end to use for a typed time: at most the recording's end (a duration
  // that is not a number counts as 0) and at least 0.1 s after the start
  // (limited by that end).
  static double settingOut(double proposedSeconds, double currentInSeconds, double sourceDurationSeconds);

  static constexpr std::string_view exportBlockedText =
      "To export, the clip must be at least 1 second long and inside the recording.";
  static constexpr std::string_view playheadUnavailableText =
      "The playhead isn’t available. Set the start from the transcript or Precise Timing.";
};

}  // namespace dedava::dezuza
