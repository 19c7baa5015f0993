// The precise-timing popover's model: each edge's range, the nudges by the
// step, taking the player's position, cueing, restoring the proposed bounds,
// the red export note, the shortcut rows and the help texts.
#include "clipeditor/dezuza_moment_inspector_trim_model.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {
namespace {

using Model = DezuzaMomentInspectorTrimModel;
using Edge = Model::Edge;

// A popover whose caller applies every change to its trim and rebuilds it.
struct Popover {
  // The callbacks capture this Popover's address, so it must stay where it was built: a copy's
  // model would still write into the first one. They touch `model` themselves, so they can't run
  // until its constructor is done.
  explicit Popover(Model::Inputs start) : inputs(start), model(start, actions()) {}

  Model::Actions actions() {
    Model::Actions actions;
    // Each setter records the call, stores the value and feeds the inputs back while the model is
    // still inside its own nudge or set call. The model therefore has to cope with `setInputs`
    // arriving before the callback returns.
    actions.setTrimStart = [this](double t) {
      calls.push_back("start " + std::to_string(t));
      inputs.trimStart = t;
      model.setInputs(inputs);
    };
    actions.setTrimEnd = [this](double t) {
      calls.push_back("end " + std::to_string(t));
      inputs.trimEnd = t;
      model.setInputs(inputs);
    };
    // Restoring copies the default bounds back, so after a reset trim and defaults are equal
    // again.
    actions.resetTrim = [this] {
      calls.push_back("reset");
      inputs.trimStart = inputs.defaultTrimStart;
      inputs.trimEnd = inputs.defaultTrimEnd;
      model.setInputs(inputs);
    };
    // A seek is recorded and nothing more; `inputs.position` keeps its value.
    actions.seek = [this](double t) { seeks.push_back(t); };
    return actions;
  }

  // Members are built in this order. `model` comes last because its constructor receives callbacks
  // that use the members above it.
  Model::Inputs inputs;
  std::vector<std::string> calls;
  std::vector<double> seeks;
  Model model;
};

// The defaults equal the trim, so a fresh popover has nothing to restore, and the position sits on
// the start. Tests change single fields from this base.
Model::Inputs clipAt(double start, double end, double sourceDuration = 600) {
  Model::Inputs inputs;
  inputs.trimStart = start;
  inputs.trimEnd = end;
  inputs.sourceDuration = sourceDuration;
  inputs.defaultTrimStart = start;
  inputs.defaultTrimEnd = end;
  inputs.position = start;
  inputs.playbackAvailable = true;
  return inputs;
}

void expectRange(const DezuzaTimeRange& range, double lower, double upper) {
  EXPECT_DOUBLE_EQ(range.lower, lower);
  EXPECT_DOUBLE_EQ(range.upper, upper);
}

TEST(PreciseTimingModel, EdgesRangesAndCueTimes) {
  Popover popover(clipAt(100, 110));
  const auto start = popover.model.edge(Edge::start);
  EXPECT_EQ(start.label, "Clip starts at");
  // The two edges keep 0.1 s between them. With a clip of 100 to 110, the start may go from 0 to
  // 110 - 0.1 = 109.9, and the end from 100 + 0.1 = 100.1 to the recording's 600.
  expectRange(start.validRange, 0, 109.9);
  EXPECT_EQ(start.cueTime, 100);
  EXPECT_EQ(start.cueTitle, "Show beginning");
  EXPECT_EQ(start.cueHelp, "Cue the preview and transcript at the clip\u2019s beginning.");
  const auto end = popover.model.edge(Edge::end);
  EXPECT_EQ(end.label, "Clip ends at");
  expectRange(end.validRange, 100.1, 600);
  // Cueing the end goes two seconds before it: 110 - 2 = 108.
  EXPECT_EQ(end.cueTime, 108);
  EXPECT_EQ(end.cueHelp, "Cue the preview and transcript at the clip\u2019s last two seconds.");

  // The least end would be 599.95 + 0.1 = 600.05, past the recording, so the range shrinks to the
  // single time 600 instead of turning inside out.
  Popover late(clipAt(599.95, 600, 600));
  EXPECT_EQ(late.model.edge(Edge::end).validRange, (DezuzaTimeRange{600, 600})) << "capped at the recording";
  // The mirror case: 0.05 - 0.1 is below zero, so the start's upper bound is raised to 0.
  Popover early(clipAt(0, 0.05));
  EXPECT_EQ(early.model.edge(Edge::start).validRange, (DezuzaTimeRange{0, 0}));
}

TEST(PreciseTimingModel, NudgesStopAtTheEdgesOfTheirRanges) {
  Popover atZero(clipAt(0, 10));
  EXPECT_FALSE(atZero.model.edge(Edge::start).canMoveEarlier);
  atZero.model.moveEarlier(Edge::start);
  EXPECT_TRUE(atZero.calls.empty()) << "a disabled nudge does nothing";

  Popover atEnd(clipAt(590, 600, 600));
  EXPECT_FALSE(atEnd.model.edge(Edge::end).canMoveLater);

  // A step that overshoots is clamped, not refused: 0.4 - 1 would be -0.6, and the start lands on
  // 0. `std::to_string` writes six decimals, hence the text compared here.
  Popover stepped(clipAt(0.4, 10));
  stepped.model.setStep(1);
  stepped.model.moveEarlier(Edge::start);
  EXPECT_EQ(stepped.calls, std::vector<std::string>{"start 0.000000"});

  // 599.5 + 1 = 600.5 is cut to the recording's end.
  Popover nearEnd(clipAt(590, 599.5, 600));
  nearEnd.model.setStep(1);
  nearEnd.model.moveLater(Edge::end);
  EXPECT_EQ(nearEnd.inputs.trimEnd, 600);

  // The step is still the initial 0.1. The start's upper bound is 100.15 - 0.1 = 100.05, so a
  // nudge to 100.1 stops there. That raises the end's lower bound to 100.05 + 0.1 = 100.15,
  // exactly where the end is, so its own nudge has no room.
  Popover close(clipAt(100, 100.15));
  close.model.moveLater(Edge::start);
  EXPECT_DOUBLE_EQ(close.inputs.trimStart, 100.05) << "the start never crosses the end";
  close.model.moveEarlier(Edge::end);
  EXPECT_DOUBLE_EQ(close.inputs.trimEnd, 100.15) << "the end is already 0.1 s after the start";
}

TEST(PreciseTimingModel, CurrentPositionOnlyWithPlaybackInsideTheRange) {
  struct Case {
    const char* name;
    bool playbackAvailable;
    double position;
    bool startEnabled, endEnabled;
  } cases[] = {
      {"inside both", true, 105, true, true},
      {"past end - 0.1 s", true, 109.95, false, true},
      {"before the start + 0.1 s", true, 100.05, true, false},
      {"another recording or an error", false, 105, false, false},
  };
  for (const Case& c : cases) {
    auto inputs = clipAt(100, 110);
    inputs.playbackAvailable = c.playbackAvailable;
    inputs.position = c.position;
    Popover popover(inputs);
    EXPECT_EQ(popover.model.edge(Edge::start).canUseCurrentPosition, c.startEnabled) << c.name;
    EXPECT_EQ(popover.model.edge(Edge::end).canUseCurrentPosition, c.endEnabled) << c.name;
    // Cueing depends on playback and not on where the position is, so it stays enabled in the rows
    // where one of the edges refuses the position.
    EXPECT_EQ(popover.model.edge(Edge::start).canCue, c.playbackAvailable) << c.name;
  }
  auto inputs = clipAt(100, 110);
  inputs.position = 104.25;
  Popover popover(inputs);
  EXPECT_EQ(popover.model.edge(Edge::end).useCurrentPositionHelp, "Set the clip\u2019s end to 01:44.250.");
  EXPECT_EQ(popover.model.edge(Edge::end).useCurrentPositionAccessibleName, "Use current position for end");
  popover.model.useCurrentPosition(Edge::end);
  EXPECT_EQ(popover.inputs.trimEnd, 104.25);
}

// Two seconds before 101.5 is 99.5, which lies before the clip, so the cue is held at the start
// and both buttons seek to 100.
TEST(PreciseTimingModel, ShowEndingOfAShortClipCuesItsStart) {
  Popover popover(clipAt(100, 101.5));
  popover.model.cue(Edge::end);
  popover.model.cue(Edge::start);
  EXPECT_EQ(popover.seeks, (std::vector<double>{100, 100}));
}

TEST(PreciseTimingModel, RestoreOriginalIsEnabledOnceTheTrimMoved) {
  Popover popover(clipAt(100, 110));
  EXPECT_FALSE(popover.model.canRestoreOriginal());
  // The end moves to 110.1 while the default stays 110; that difference is what enables restoring.
  // The reset callback feeds the defaults back, which disables it again.
  popover.model.moveLater(Edge::end);
  EXPECT_TRUE(popover.model.canRestoreOriginal());
  popover.model.restoreOriginal();
  EXPECT_EQ(popover.calls.back(), "reset");
  EXPECT_FALSE(popover.model.canRestoreOriginal());
  EXPECT_EQ(popover.model.lengthText(), "Length: 00:10.000");
}

TEST(PreciseTimingModel, TheRedNoteFollowsTheExportRule) {
  auto inputs = clipAt(100, 100.5);
  inputs.trimIsExportable = false;
  Popover popover(inputs);
  EXPECT_EQ(popover.model.exportNote(), "To export, the clip must be at least 1 second long and inside the recording.");
  // The local copy goes straight to the model, so `popover.inputs` keeps the old trim. That
  // matters if an action is added here: its callback would send those old values back.
  inputs.trimEnd = 101;
  inputs.trimIsExportable = true;
  popover.model.setInputs(inputs);
  EXPECT_EQ(popover.model.exportNote(), std::nullopt);
  // The end now lies one second before the start; the length reads as zero, not as minus one.
  inputs.trimEnd = 99;
  popover.model.setInputs(inputs);
  EXPECT_EQ(popover.model.lengthText(), "Length: 00:00.000") << "a reversed trim has no length";
}

TEST(PreciseTimingModel, ShortcutRowsNeedPlaybackForTheLastThree) {
  auto inputs = clipAt(100, 110);
  inputs.playbackAvailable = false;
  Popover without(inputs);
  EXPECT_EQ(without.model.shortcutRows(),
            (std::vector<Model::ShortcutRow>{{"\u21E7I / \u21E7O", "Jump to the start / end"},
                                             {"\u2190 / \u2192", "Step one frame"},
                                             {"\u21E7\u2190 / \u21E7\u2192", "Jump one second"}}));
  Popover with(clipAt(100, 110));
  // An assertion rather than an expectation, because `back()` on an empty list would be undefined.
  ASSERT_EQ(with.model.shortcutRows().size(), 6u);
  EXPECT_EQ(with.model.shortcutRows().back(), (Model::ShortcutRow{"Space", "Play / pause"}));
}

TEST(PreciseTimingModel, TheHelpNamesTheStep) {
  Popover popover(clipAt(100, 110));
  EXPECT_EQ(popover.model.edge(Edge::start).earlierHelp, "Move the clip\u2019s start 0.1 seconds earlier.");
  // A whole step loses its decimals and takes the singular: "1 second", against "0.1 seconds"
  // before. The later nudge shows that the same step drives the move, 100 to 101.
  popover.model.setStep(1.0);
  EXPECT_EQ(popover.model.edge(Edge::start).earlierHelp, "Move the clip\u2019s start 1 second earlier.");
  EXPECT_EQ(popover.model.edge(Edge::end).laterHelp, "Move the clip\u2019s end 1 second later.");
  EXPECT_EQ(popover.model.edge(Edge::start).earlierAccessibleName, "Move clip start earlier");
  popover.model.moveLater(Edge::start);
  EXPECT_EQ(popover.inputs.trimStart, 101);
}

}  // namespace
}  // namespace dedava::dezuza
