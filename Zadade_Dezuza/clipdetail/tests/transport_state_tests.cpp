// The transport's rules as tables: what the main button does, the clock,
// the speed titles and the typed-end clamp.
#include "clipdetail/dezuza_transport_state.h"

#include "preview/dezuza_preview_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava::dezuza {
namespace {

using Scope = DezuzaPlaybackScope;
using S = DezuzaTransportState;

TEST(Transport, TheMainButtonFollowsThePlayheadAndTheScope) {
  // The playhead lists whether it plays, its position and the loaded item's duration, if known;
  // the clip lists the scope, its start, its end and the recording's duration.
  struct Case {
    const char* what;
    DezuzaTransport::Playhead playhead;
    DezuzaTransport::Clip clip;
    S state;
    // Empty where pressing Play starts over from the clip's start instead of carrying on from the
    // playhead.
    std::optional<double> carriesOnFrom;
  };
  // 26.9 and 26.8993 differ by 0.0007 s, less than half a tick (about 0.0008 s), and count as the
  // same place; one tick later the gap is about 0.0024 s and Play resumes. At the end the limit
  // lies between 0.04 and 0.06 s. In the source scope the loaded item's duration wins: 50 of 50.02
  // s is the end, though the recording is said to last 100 s.
  const Case cases[] = {
      {"playing", {true, 12, 100}, {Scope::clip, 10, 20, 100}, S::pause, 12},
      {"paused on the start", {false, 10, 100}, {Scope::clip, 10, 20, 100}, S::playFromIn, std::nullopt},
      {"paused inside", {false, 12, 100}, {Scope::clip, 10, 20, 100}, S::resume, 12},
      // A seek to the start lands on the player's nearest tick (1/600 s).
      {"on the tick after the start", {false, 26.9, 100}, {Scope::clip, 26.8993, 45, 100}, S::playFromIn, std::nullopt},
      {"on the tick before the start",
       {false, 26.9, 100},
       {Scope::clip, 26.9007, 45, 100},
       S::playFromIn,
       std::nullopt},
      {"a tick after the start",
       {false, 26.9 + 1.0 / 600, 100},
       {Scope::clip, 26.8993, 45, 100},
       S::resume,
       26.9 + 1.0 / 600},
      {"0.04 s before the end", {false, 19.96, 100}, {Scope::clip, 10, 20, 100}, S::playFromIn, std::nullopt},
      {"0.06 s before the end", {false, 19.94, 100}, {Scope::clip, 10, 20, 100}, S::resume, 19.94},
      {"before the clip", {false, 5, 100}, {Scope::clip, 10, 20, 100}, S::playFromIn, std::nullopt},
      {"source, past the clip", {false, 723.4, 3730}, {Scope::source, 600, 640, 3730}, S::playFromHead, 723.4},
      {"source, at the end", {false, 3730, 3730}, {Scope::source, 600, 640, 3730}, S::playFromIn, std::nullopt},
      {"source, item shorter", {false, 50, 50.02}, {Scope::source, 10, 20, 100}, S::playFromIn, std::nullopt},
      {"source, no duration yet", {false, 99, std::nullopt}, {Scope::source, 10, 20, 100}, S::playFromHead, 99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DezuzaTransport::state(c.playhead, c.clip), c.state) << c.what;
    // The place to carry on from matters only when Play is pressed, so it is compared only for a
    // paused player.
    if (!c.playhead.isPlaying) EXPECT_EQ(DezuzaTransport::carriesOnFrom(c.playhead, c.clip), c.carriesOnFrom) << c.what;
  }
  EXPECT_EQ(DezuzaTransport::label(S::playFromHead).title, "Play from Here");
  EXPECT_EQ(DezuzaTransport::label(S::playFromIn).title, "Play");
}

TEST(Transport, TheClockCountsWholeSecondsInTheClipOrTheRecording) {
  struct Case {
    double position;
    DezuzaTransport::Clip clip;
    const char* text;
  };
  // Fractions are dropped, not rounded: 112.9 − 100 = 12.9 s reads 0:12. Positions are held within
  // the clip or recording, so 90 reads 0:00, and a position that is not a number reads as the end.
  const Case cases[] = {
      {112.9, {Scope::clip, 100, 142.3, 3730}, "0:12 / 0:42"},
      {142.3, {Scope::clip, 100, 142.3, 3730}, "0:42 / 0:42"},
      {142.27, {Scope::clip, 100, 142.3, 3730}, "0:42 / 0:42"},
      {90, {Scope::clip, 100, 142.3, 3730}, "0:00 / 0:42"},
      {723.4, {Scope::source, 100, 142.3, 3730}, "12:03 / 1:02:10 in source"},
      {3730, {Scope::source, 100, 142.3, 3730}, "1:02:10 / 1:02:10 in source"},
      {std::nan(""), {Scope::source, 100, 142.3, 3730}, "1:02:10 / 1:02:10 in source"},
      {-3, {Scope::source, 100, 142.3, 3730}, "0:00 / 1:02:10 in source"},
  };
  for (const Case& c : cases) EXPECT_EQ(DezuzaTransport::clock(c.position, c.clip), c.text) << c.position;
  EXPECT_EQ(DezuzaTransport::longestClock(3730), "1:02:10 / 1:02:10 in source");
}

TEST(Transport, TheSpeedItemsReadHalfToFourTimes) {
  std::vector<std::string> titles;
  // Built from the controller's own list, so adding or removing a rate there must be matched in
  // the titles below.
  for (double rate : DezuzaPreviewController::playbackRates) titles.push_back(DezuzaTransport::rateTitle(rate));
  EXPECT_EQ(titles, (std::vector<std::string>{"0.5×", "1×", "1.25×", "1.5×", "2×", "3×", "4×"}));
  // The player's rate need not match exactly: a difference of 0.0005 still marks the item as
  // chosen.
  EXPECT_TRUE(DezuzaTransport::isChosenRate(1.25, 1.2505));
  EXPECT_FALSE(DezuzaTransport::isChosenRate(1.25, 1.5));
}

TEST(Transport, ATypedEndStaysInTheRecordingAndAfterTheStart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double proposed, in, duration, out;
  };
  // The end is kept at least 0.1 s after the start and then within the recording, and the
  // recording wins: with a start of 9.95 the minimum would be 10.05, so the result is 10. Without
  // a usable duration the result is 0.
  const Case cases[] = {
      {"inside", 8, 2, 10, 8},
      {"past the end", 12, 2, 10, 10},
      {"crossing the start", 1, 2, 10, 2.1},
      {"negative", -5, 2, 10, 2.1},
      {"start past the end", 10, 9.95, 10, 10},
      {"duration not a number", 5, 2, nan, 0},
      {"proposed not a number", nan, 2, 10, 2.1},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(DezuzaTransport::settingOut(c.proposed, c.in, c.duration), c.out) << c.what;
}

}  // namespace
}  // namespace dedava::dezuza
