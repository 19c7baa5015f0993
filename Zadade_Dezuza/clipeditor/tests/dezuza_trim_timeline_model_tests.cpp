// The trim timeline's model: its windows and when they move, the mapping of
// times to the track, which target a press takes, what a drag reports (with
// an owner that feeds the trim back as the clip detail view does), the
// labels, the marks and the help text, and the scope kept in the settings.
#include "clipeditor/dezuza_trim_timeline_model.h"

#include "runtime/settings_store.h"
#include "testsupport/test_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dedava::dezuza {

namespace {

using Boundary = DezuzaMomentEditor::TrimBoundary;
using Target = DezuzaTrimTimelineTarget;
using Window = DezuzaTrimTimelineWindow;

// Two different ids: one for the clip being trimmed, the other for switching clips and for the
// marks of other clips.
const Uuid kTimelineClip = *Uuid::parse("0B8E7A52-3C41-4D6F-8E19-6A2D5F3C7B90");
const Uuid kOtherClip = *Uuid::parse("7F3A1C9E-52B4-4E8D-A1F6-0C9D2E4B8A13");

// A timeline shown by an owner that applies every trim update and every
// seek at once, and records what it was told.
struct Owner {
  // The callbacks hold this Owner's address, so it must not be copied or moved. `timeline` is set
  // before the first drag can reach `updateTrim`, which dereferences it.
  explicit Owner(double trimStart, double trimEnd, double sourceDuration = 600) {
    inputs.momentID = kTimelineClip;
    inputs.sourceDuration = sourceDuration;
    inputs.trimStart = trimStart;
    inputs.trimEnd = trimEnd;
    DezuzaTrimTimelineModel::Callbacks callbacks;
    // Seeks are recorded without changing `inputs.position`, so a drag here can't move the
    // playhead or, through it, the window. Tests that need another position set it with `move`.
    callbacks.seek = [this](double t) {
      calls.push_back("seek " + std::to_string(t));
      seeks.push_back(t);
    };
    callbacks.beginTrim = [this](Boundary boundary) { calls.push_back("begin " + name(boundary)); };
    // The new edge goes back to the timeline before the callback returns, in the middle of
    // `dragChanged` or `dragEnded`, so the model takes new inputs while its drag is still running.
    callbacks.updateTrim = [this](Boundary boundary, double t) {
      calls.push_back("update " + name(boundary));
      updates.push_back(t);
      (boundary == Boundary::inPoint ? inputs.trimStart : inputs.trimEnd) = t;
      timeline->setInputs(inputs);
    };
    callbacks.endTrim = [this](Boundary boundary) { calls.push_back("end " + name(boundary)); };
    timeline = std::make_unique<DezuzaTrimTimelineModel>(settings, callbacks);
    timeline->setInputs(inputs);
  }
  static std::string name(Boundary boundary) { return boundary == Boundary::inPoint ? "in" : "out"; }
  // All changes made in one call reach the timeline in a single `setInputs`, so a new clip and its
  // trim arrive together and no mixed state is seen.
  void move(const std::function<void(DezuzaTrimTimelineModel::Inputs&)>& change) {
    change(inputs);
    timeline->setInputs(inputs);
  }
  // A drag from one x to another on a track of this width, through `via`.
  void drag(double fromX, std::vector<double> via, double toX, double width = 1000) {
    const auto geometry = timeline->geometry(width);
    timeline->dragChanged(fromX, fromX, geometry);
    for (double x : via) timeline->dragChanged(fromX, x, geometry);
    timeline->dragEnded(toX, geometry);
  }

  // Declared before `timeline`, which is given this store and so must be destroyed first.
  SettingsStore settings{dedava::testing::freshTestFolder("trim-timeline") / "settings.json"};
  DezuzaTrimTimelineModel::Inputs inputs;
  std::unique_ptr<DezuzaTrimTimelineModel> timeline;
  std::vector<std::string> calls;
  std::vector<double> seeks;
  std::vector<double> updates;
};

// The margin is the larger of 20 s and three quarters of the clip's length. For 100 to 160 that is
// 45 s, giving 55 to 205; for ten seconds 7.5 is too little, so 20 applies. The result is then cut
// to the recording. A reversed trim is measured from its smaller to its larger time.
TEST(TrimTimelineModel, ClipWindowsKeepTheirMarginsInsideTheRecording) {
  struct Case {
    const char* name;
    double trimStart, trimEnd, sourceDuration;
    Window expected;
  } cases[] = {
      {"ten seconds get 20 s on each side", 100, 110, 600, {80, 130}},
      {"a minute gets three quarters of its length", 100, 160, 600, {55, 205}},
      {"the window starts at 0, not before", 5, 15, 600, {0, 35}},
      {"an end past the recording ends the window there", 590, 610, 600, {570, 600}},
      {"a reversed trim gets 20 s margins", 110, 100, 600, {80, 130}},
      {"a recording without length", 0, 0, 0, {0, 0}},
      {"a negative length counts as 0", 5, 15, -3, {0, 0}},
  };
  for (const Case& c : cases) {
    Owner owner(c.trimStart, c.trimEnd, c.sourceDuration);
    EXPECT_EQ(owner.timeline->activeWindow(), c.expected) << c.name;
  }
}

TEST(TrimTimelineModel, APositionLeavingTheWindowRecentresUnlessADragRuns) {
  Owner owner(100, 110);
  owner.move([](auto& in) { in.position = 120; });
  EXPECT_EQ(owner.timeline->activeWindow(), (Window{80, 130})) << "inside: the window stays";
  // The position is outside 80 to 130, so the window is rebuilt from the clip and the position
  // together: 100 - 20 = 80 to 200 + 20 = 220.
  owner.move([](auto& in) { in.position = 200; });
  EXPECT_EQ(owner.timeline->activeWindow(), (Window{80, 220})) << "widened to the position with its margin";

  const auto geometry = owner.timeline->geometry(1000);
  // In the window of 80 to 220 the handles sit near x 143 and 214, so a press at 500 grabs
  // neither. The drag's state alone holds the window still; a moving window would shift the times
  // under the pointer.
  owner.timeline->dragChanged(500, 500, geometry);  // a body drag
  owner.move([](auto& in) { in.position = 400; });
  EXPECT_EQ(owner.timeline->activeWindow(), (Window{80, 220})) << "no recentre while a drag runs";
  // Switching scope would replace the window too, so it is locked until the drag ends.
  EXPECT_FALSE(owner.timeline->canChangeScope());
  owner.timeline->dragEnded(500, geometry);
  EXPECT_TRUE(owner.timeline->canChangeScope());
}

TEST(TrimTimelineModel, ClipChangesRestorationsAndTrimsOutsideTheWindowRecentre) {
  Owner owner(100, 110);
  owner.move([](auto& in) { in.position = 300; });
  ASSERT_EQ(owner.timeline->activeWindow(), (Window{80, 320}));
  owner.move([](auto& in) { in.trimEnd = 112; });
  EXPECT_EQ(owner.timeline->activeWindow(), (Window{80, 320})) << "a trim inside the window moves nothing";
  // A restoration frames the clip alone: 100 - 20 to 112 + 20. The position, still 300, is left
  // outside, unlike when a moving position causes the recentring.
  owner.move([](auto& in) { ++in.restorationGeneration; });
  EXPECT_EQ(owner.timeline->activeWindow(), (Window{80, 132})) << "a restored trim recentres";
  // 150 lies beyond the window's end at 132. The clip is now 50 s long, so the margin is 37.5 s:
  // 62.5 to 187.5, again without the position.
  owner.move([](auto& in) { in.trimEnd = 150; });
  EXPECT_EQ(owner.timeline->activeWindow(), (Window{62.5, 187.5})) << "an edge outside the window recentres";
  owner.move([](auto& in) {
    in.momentID = kOtherClip;
    in.trimStart = 300;
    in.trimEnd = 310;
  });
  EXPECT_EQ(owner.timeline->activeWindow(), (Window{280, 330})) << "another clip";
}

// The two mappings are inverses inside the window: (105 - 80) / 50 * 500 = 250, and back. Outside
// it both clamp, so a pointer beyond the track still gives a time in the window.
TEST(TrimTimelineModel, TimesAndPositionsMapThroughTheWindow) {
  const Window window{80, 130};
  EXPECT_DOUBLE_EQ(DezuzaTrimTimelineModel::xForTime(105, window, 500), 250);
  EXPECT_DOUBLE_EQ(DezuzaTrimTimelineModel::xForTime(10, window, 500), 0) << "before the window: its start";
  EXPECT_DOUBLE_EQ(DezuzaTrimTimelineModel::xForTime(900, window, 500), 500) << "after it: its end";
  // A window of no length would mean dividing by zero; the mapping answers 0 instead.
  EXPECT_DOUBLE_EQ(DezuzaTrimTimelineModel::xForTime(105, {0, 0}, 500), 0) << "degenerate window";
  EXPECT_DOUBLE_EQ(DezuzaTrimTimelineModel::timeForX(250, window, 500), 105);
  EXPECT_DOUBLE_EQ(DezuzaTrimTimelineModel::timeForX(-40, window, 500), 80);
  // NaN compares false with everything, so an ordinary clamp would not catch it; it has to end at
  // the window's start rather than reach a trim or a seek.
  EXPECT_DOUBLE_EQ(DezuzaTrimTimelineModel::timeForX(std::nan(""), window, 500), 80);
  EXPECT_DOUBLE_EQ(DezuzaTrimTimelineModel::timeForX(900, window, 500), 130);
  // With no width there is no scale, and the answer is 0, not the window's start of 80.
  EXPECT_DOUBLE_EQ(DezuzaTrimTimelineModel::timeForX(250, window, 0), 0) << "no width";
}

// Sixteen points are included, seventeen are not, on either side of a handle. When both handles
// are in reach the smaller distance wins, and a tie goes to the in handle: at 405 both are 5 away.
TEST(TrimTimelineModel, APressTakesTheNearerHandleWithinSixteenPoints) {
  // 10 points per second from 0: a handle at t sits at 10 t.
  const DezuzaTrimTimelineGeometry geometry{600, 1000, 0, 100};
  struct Case {
    const char* name;
    double inX, outX, pressX;
    Target expected;
  } cases[] = {
      {"10 right of in, 12 left of out", 400, 422, 410, Target::inHandle},
      {"14 right of in, 6 left of out", 400, 420, 414, Target::outHandle},
      {"20 from each", 400, 440, 420, Target::body},
      {"exactly between two close handles", 400, 410, 405, Target::inHandle},
      {"16 from the out handle only", 400, 600, 584, Target::outHandle},
      {"17 from the out handle", 400, 600, 583, Target::body},
      {"16 from the in handle", 400, 600, 384, Target::inHandle},
  };
  for (const Case& c : cases) {
    // Dividing by the 10 points per second turns the handle's x into the trim time that puts it
    // there.
    Owner owner(c.inX / 10, c.outX / 10);
    EXPECT_EQ(owner.timeline->targetAt(c.pressX, geometry), c.expected) << c.name;
    EXPECT_EQ(owner.timeline->showsResizePointer(c.pressX, geometry), c.expected != Target::body) << c.name;
  }
  Owner whole(40, 42.2);
  // A press at 400 is exactly on the in point, so the scope alone decides this.
  whole.timeline->setFullRecording(true);
  EXPECT_EQ(whole.timeline->targetAt(400, geometry), Target::body) << "the whole recording has no handles";
  EXPECT_FALSE(whole.timeline->showsResizePointer(400, geometry));
}

// The in handle is at (100 - 80) * 20 = 400. The pointer asks for 100, 105, 125 and 129.5; the
// last two are held at 110 - 0.1 = 109.9. Those four updates are the press, the two changes and
// the release.
TEST(TrimTimelineModel, AHandleDragReportsBeginUpdatesAndEndAndKeepsATenthOfASecond) {
  Owner owner(100, 110);  // window 80–130 on 1000 points: 20 points per second
  owner.drag(400, {500, 900}, 990);
  EXPECT_EQ(owner.calls,
            (std::vector<std::string>{"begin in", "update in", "update in", "update in", "update in", "end in"}));
  EXPECT_DOUBLE_EQ(owner.updates.front(), 100) << "the first change leaves the edge where it was";
  EXPECT_DOUBLE_EQ(owner.updates[1], 105);
  EXPECT_DOUBLE_EQ(owner.updates.back(), 109.9) << "the in point stops 0.1 s before the out point";
  EXPECT_FALSE(owner.timeline->isDragging());

  Owner back(100, 110);
  // The out handle is at 600. 300 means 95 s, before the in point, so the out point stops at 100 +
  // 0.1.
  back.drag(600, {300}, 0);
  EXPECT_DOUBLE_EQ(back.updates.back(), 100.1) << "the out point stops 0.1 s after the in point";

  Owner grabbed(100, 110);  // pressed 6 points right of the in handle: the handle keeps that distance
  // The pointer moves 40 points, so the edge moves 2 s to 102. Without the kept distance of 6
  // points it would jump to 102.3.
  grabbed.drag(406, {446}, 446);
  EXPECT_DOUBLE_EQ(grabbed.updates.back(), 102);
}

TEST(TrimTimelineModel, TheOutHandleStopsAtTheRecordingsEnd) {
  Owner owner(590, 599.95, 600);  // window 570–600
  // The out handle is at about 998, so a press at 1000 takes it.
  owner.drag(1000, {}, 1100);     // released past the track's end
  EXPECT_DOUBLE_EQ(owner.updates.back(), 600);
  // The least out point would be 599.95 + 0.1 = 600.05, so the recording's end takes precedence
  // over the 0.1 s gap. The handles are about 2.5 points apart, and the press at 1000 is nearer
  // the out handle.
  Owner late(599.95, 600, 600);  // the in point within 0.1 s of the end: the out point is the end
  late.drag(1000, {}, 900);
  EXPECT_DOUBLE_EQ(late.updates.back(), 600);
}

TEST(TrimTimelineModel, ClicksSeekAwayFromTheHandlesAndLeaveAGrabbedEdgeWhereItWas) {
  Owner owner(100, 110);
  // x 800 is 80 + 800 / 20 = 120 s. A body drag sends seeks without begin or end calls, which is
  // why two calls are all there is.
  owner.drag(800, {}, 800);
  EXPECT_EQ(owner.calls.size(), 2u);
  EXPECT_EQ(owner.seeks, (std::vector<double>{120, 120})) << "at the first change and again at the end";

  Owner onHandle(100, 110);
  // A click on a handle runs the full begin, update and end sequence, and its updates must repeat
  // 110 exactly so that clicking alone changes no trim.
  onHandle.drag(600, {}, 600);
  EXPECT_EQ(onHandle.calls, (std::vector<std::string>{"begin out", "update out", "update out", "end out"}));
  EXPECT_EQ(onHandle.inputs.trimEnd, 110);

  Owner whole(100, 110);
  whole.timeline->setFullRecording(true);  // window 0–600
  // 175 * 600 / 1000 = 105. The clip's edges would be at about 167 and 183, both within 16 points,
  // yet no handle is taken.
  whole.drag(175, {}, 175);
  EXPECT_EQ(whole.seeks, (std::vector<double>{105, 105})) << "a press on a handle's place seeks";
}

TEST(TrimTimelineModel, WhileTrimmingIsRefusedEveryPressSeeksAndTheHintSaysWhy) {
  Owner owner(100, 110);  // window 80–130 on 1000 points: the out handle at 600
  // Any refusal text switches trimming off. The same text starts the hint and appears in the help,
  // so the user reads the reason where the handles used to be.
  owner.move([](auto& in) { in.trimRefusal = "The clip’s saved edits could not be read."; });
  owner.drag(600, {650}, 700);
  // At 20 points per second, 600, 650 and 700 are 110, 112.5 and 115 s.
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"seek 110.000000", "seek 112.500000", "seek 115.000000"}))
      << "a press on the out handle's place seeks, and never begins a trim";
  EXPECT_EQ(owner.inputs.trimEnd, 110);
  EXPECT_FALSE(owner.timeline->trackLayout(1000).showsHandles);
  EXPECT_FALSE(owner.timeline->showsResizePointer(600, owner.timeline->geometry(1000)));
  EXPECT_EQ(owner.timeline->hintText(), "The clip’s saved edits could not be read. Click anywhere to jump there.");
  EXPECT_NE(owner.timeline->helpText().find("could not be read. Drag to seek."), std::string::npos);

  // Clearing the refusal brings the handles back by itself, with no new clip or scope needed. The
  // seeks left the window alone, so the out handle is still at 600.
  owner.move([](auto& in) { in.trimRefusal.reset(); });
  owner.calls.clear();
  owner.drag(600, {}, 600);
  EXPECT_EQ(owner.calls.front(), "begin out") << "the handle is live again once the edits are loaded";
}

// Recentring waits for the release and makes room for another drag. The clip is then 29.5 s long,
// so the margin is 22.125 s: 100 - 22.125 = 77.875 and 129.5 + 22.125 = 151.625.
TEST(TrimTimelineModel, AReleaseNearAnInnerWindowEdgeRecentres) {
  // Window 80–130 on 1000 points: 16 points are 0.8 s.
  Owner near(100, 110);
  near.drag(600, {990}, 990);  // the out point to 129.5, 10 points from the right edge
  EXPECT_DOUBLE_EQ(near.inputs.trimEnd, 129.5);
  EXPECT_EQ(near.timeline->activeWindow(), (Window{77.875, 151.625}));

  // The window ends at the recording's end (600); the in point stays well
  // clear of the left edge: nothing moves.
  Owner atEnd(570, 590, 600);  // window 550–600 on 1000: 16 points are 0.8 s
  // The out point also ends 10 points from the right edge, but that edge is the recording's own
  // end, with nothing beyond it to show.
  atEnd.drag(800, {990}, 990);
  EXPECT_DOUBLE_EQ(atEnd.inputs.trimEnd, 599.5);
  EXPECT_EQ(atEnd.timeline->activeWindow(), (Window{550, 600}));

  // Near the inner left edge: recentred.
  Owner left(100, 110);
  // The in point lands on 80 + 10 / 20 = 80.5, and the same margin gives 58.375 to 132.125.
  left.drag(400, {10}, 10);
  EXPECT_DOUBLE_EQ(left.inputs.trimStart, 80.5);
  EXPECT_EQ(left.timeline->activeWindow(), (Window{58.375, 132.125}));
}

TEST(TrimTimelineModel, ReadoutsAndLabels) {
  Owner owner(100, 110);
  EXPECT_EQ(owner.timeline->readoutLine(), " ") << "no position: a blank keeps the line";
  const auto geometry = owner.timeline->geometry(1000);
  owner.timeline->dragChanged(600, 600, geometry);
  EXPECT_EQ(owner.timeline->dragReadout(), "End 01:50.000");
  // The readout shows the clamped edge, 100.1, and not the 80 s under the pointer.
  owner.timeline->dragChanged(600, 0, geometry);
  EXPECT_EQ(owner.timeline->readoutLine(), "End 01:40.100");
  owner.timeline->dragEnded(0, geometry);
  EXPECT_EQ(owner.timeline->dragReadout(), std::nullopt);

  Owner ending(90, 110);  // window 70–130 on 600 points: 10 points per second
  ending.drag(400, {300}, 300, 600);
  EXPECT_EQ(ending.updates.back(), 100);
  const auto endingGeometry = ending.timeline->geometry(600);
  // The trimmed out point is now at x 300, so this second press grabs the handle where the first
  // drag left it.
  ending.timeline->dragChanged(300, 300, endingGeometry);
  EXPECT_EQ(ending.timeline->readoutLine(), "End 01:40.000");
  ending.timeline->dragEnded(300, endingGeometry);

  Owner seeking(100, 110);
  seeking.timeline->dragChanged(800, 800, seeking.timeline->geometry(1000));
  EXPECT_EQ(seeking.timeline->readoutLine(), "Seek 02:00.000");

  // The clip is a minute long, so its margin is 45 s and the window runs from 55 to 205 s.
  Owner labels(100, 160);
  EXPECT_EQ(labels.timeline->windowStartLabel(), "0:55");
  EXPECT_EQ(labels.timeline->windowEndLabel(), "3:25");
  EXPECT_EQ(labels.timeline->totalLabel(), "of 10:00");
  EXPECT_EQ(DezuzaTrimTimelineModel::clock(59.9995), "1:00") << "a hair below a second shows it";
  // Seconds are cut, not rounded: 59.99 stays at 0:59. 59.9995 counts as the next second, so a
  // tiny arithmetic error doesn't show a second too few.
  EXPECT_EQ(DezuzaTrimTimelineModel::clock(59.99), "0:59");
  EXPECT_EQ(DezuzaTrimTimelineModel::clock(std::nan("")), "0:00");
  labels.move([](auto& in) { in.position = 130.7; });
  EXPECT_EQ(labels.timeline->readoutLine(), "2:10");
  // 599.97 lies 0.03 s before the end, and cutting would read 9:59; the label takes the total
  // there, so it agrees with "of 10:00".
  labels.move([](auto& in) { in.position = 599.97; });
  EXPECT_EQ(labels.timeline->playheadLabel(), "10:00") << "at the very end: the recording's length";
}

TEST(TrimTimelineModel, TrackLayoutDrawsMarksInsideTheWindowAndThePlayhead) {
  Owner owner(100, 110);  // window 80–130 on 500 points: 10 points per second
  owner.move([](auto& in) {
    in.position = 105;
    // The list covers the cases at 10 points per second: 85 to 90 lies inside, 200 to 230 outside,
    // 125 to 125.1 would be 1 point wide, and 60 to 81 is cut at the window's start to 10 points.
    in.clipMarks = {{kOtherClip, 85, 90}, {kOtherClip, 200, 230}, {kOtherClip, 125, 125.1}, {kOtherClip, 60, 81}};
  });
  auto layout = owner.timeline->trackLayout(500);
  EXPECT_DOUBLE_EQ(layout.inX, 200);
  EXPECT_DOUBLE_EQ(layout.outX, 300);
  EXPECT_DOUBLE_EQ(layout.rangeWidth, 100);
  EXPECT_TRUE(layout.showsHandles);
  EXPECT_EQ(layout.marks, (std::vector<DezuzaTrimTimelineModel::Mark>{{50, 50, 4}, {450, 3, 4}, {0, 10, 4}}))
      << "the mark wholly outside draws nothing; a short one is 3 points wide";
  // The position maps to x 250; the layout gives the playhead's x one point to the left of it.
  EXPECT_EQ(layout.playheadX, 249);

  owner.timeline->setFullRecording(true);  // 0–600
  layout = owner.timeline->trackLayout(600);
  EXPECT_FALSE(layout.showsHandles);
  // With the whole recording in view none of the marks falls outside, so all four come back, and
  // they are taller than in the clip scope.
  EXPECT_EQ(layout.marks.size(), 4u);
  EXPECT_EQ(layout.marks.front().height, 6);

  // The out point is 100 points left of the in point; the range's width is held at 0 instead of
  // turning negative.
  Owner reversed(110, 100);
  EXPECT_DOUBLE_EQ(reversed.timeline->trackLayout(500).rangeWidth, 0);
}

TEST(TrimTimelineModel, HelpTextWithAndWithoutGreyMarks) {
  Owner owner(100, 110);
  // This tail is the same in both scopes, so it is written once. It ends with the clip's own
  // bounds, while the opening names the window's.
  const std::string keys =
      " Space plays from the selected position. I/O set boundaries, \u21E7I/\u21E7O seek to them, \u2190/\u2192 step a "
      "frame, \u21E7\u2190/\u21E7\u2192 jump 1s, J/K/L shuttle. The clip is 1:40\u20131:50.";
  EXPECT_EQ(owner.timeline->helpText(),
            "Clip, 1:20\u20132:10 of 10:00. Drag In or Out to trim; drag elsewhere to seek." + keys);
  owner.move([](auto& in) { in.clipMarks = {{kOtherClip, 300, 320}}; });
  // The phrase about grey marks needs other clips in the list; the text before this had none.
  // Scope and marks change together here, so the clip scope with marks is not covered.
  owner.timeline->setFullRecording(true);
  EXPECT_EQ(owner.timeline->helpText(),
            "Whole recording, 0:00\u201310:00 of 10:00; grey marks on the track are the source's other clips. Drag "
            "anywhere to scrub the recording. Choose Clip to adjust trim handles." +
                keys);
  EXPECT_EQ(owner.timeline->hintText(),
            "Click or drag to move through the whole recording. Switch to Clip to drag the clip\u2019s edges.");
  const auto handle = owner.timeline->handleDescription(Boundary::outPoint);
  EXPECT_EQ(handle.label, "Trim End handle");
  EXPECT_EQ(handle.value, "01:50.000");
  EXPECT_EQ(handle.hint, "Drag to adjust the End point.");
}

TEST(TrimTimelineModel, TheScopeIsOneSettingKeptAcrossLaunchesAndRecentresOnSwitching) {
  // Both stores below use this one path; taking a second fresh folder would lose the saved scope.
  const auto file = dedava::testing::freshTestFolder("trim-timeline-scope") / "settings.json";
  {
    SettingsStore settings(file);
    // Empty callbacks are enough here, because the test makes no drag.
    DezuzaTrimTimelineModel timeline(settings, {});
    EXPECT_FALSE(timeline.fullRecording());
    DezuzaTrimTimelineModel::Inputs inputs;
    inputs.momentID = kTimelineClip;
    inputs.sourceDuration = 600;
    inputs.trimStart = 100;
    inputs.trimEnd = 110;
    timeline.setInputs(inputs);
    timeline.setFullRecording(true);
    EXPECT_EQ(timeline.activeWindow(), (Window{0, 600}));
    // 400 lies inside the whole recording's window, so nothing moves yet. Returning to the clip
    // scope rebuilds the window and counts the position in: 100 - 20 to 400 + 20.
    inputs.position = 400;
    timeline.setInputs(inputs);
    timeline.setFullRecording(false);
    EXPECT_EQ(timeline.activeWindow(), (Window{80, 420})) << "back in Clip: the clip and the playhead";
    // Set once more so that the last value written differs from the initial false; otherwise the
    // check after reopening would prove nothing.
    timeline.setFullRecording(true);
  }
  // The first store and its timeline were destroyed at the end of the block, so this one can know
  // the scope from the file alone.
  SettingsStore relaunched(file);
  EXPECT_EQ(relaunched.string("dezuza.timeline.fullRecording"), "true");
  // The scope is there as soon as the model is built, before any inputs arrive.
  EXPECT_TRUE(DezuzaTrimTimelineModel(relaunched, {}).fullRecording());
}

}  // namespace
}  // namespace dedava::dezuza
