// The trim timeline offscreen, wired to a real edit session as the clip
// detail view wires it: a handle drag becomes one "Set Start" step and a new
// start on disk, a click elsewhere seeks, the resize pointer shows exactly
// within 16 points of a handle, and pictures of both scopes with other clips.
#include "clipeditor/qt/dezuza_trim_timeline.h"

#include "clipeditor/qt/dezuza_segmented_control.h"
#include "look/qt/dezuza_theme.h"
#include "shown_clip.h"
#include "testsupport/ui_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava::dezuza {
namespace {

using namespace testing;
using testing::kOtherClip;
using testing::kShownClip;
using testing::sendMouse;
using Boundary = DezuzaMomentEditor::TrimBoundary;

// The detail view's side: its trim copy, the player's position, the calls.
struct TimelineOwner {
  // As each lambda captures only `this`, the member is reached as this->clip; the bare name would
  // mean the parameter.
  explicit TimelineOwner(testing::ShownClip& clip) : clip(clip) {
    DezuzaTrimTimeline::Callbacks callbacks;
    // The timeline does not move the position itself: it reports the seek and shows the new place
    // once it is fed back.
    callbacks.seek = [this](double t) {
      calls.push_back("seek");
      position = t;
      feed();
    };
    callbacks.beginTrim = [this](Boundary boundary) {
      calls.push_back("begin");
      this->clip.editor.beginTrimDrag(boundary);
    };
    // Each update goes to the editor first and comes back through feed(), so the handle is drawn
    // where the editor put the edge, not where the pointer is.
    callbacks.updateTrim = [this](Boundary boundary, double t) {
      calls.push_back("update");
      this->clip.editor.updateTrimDrag(boundary, t);
      feed();
    };
    callbacks.endTrim = [this](Boundary boundary) {
      calls.push_back("end");
      this->clip.editor.endTrimDrag(boundary);
      feed();
    };
    // Both are made without a parent and never deleted here, because the timeline takes them over.
    auto* transport = new QPushButton(QStringLiteral("Play"));
    transport->setObjectName(QStringLiteral("transport"));
    auto* timing = new QPushButton(QStringLiteral("Precise Timing\u2026"));
    timeline = std::make_unique<DezuzaTrimTimeline>(clip.settings, callbacks, transport, timing);
    // One clip before the shown 100–110, one just after it and one far away. Set before the first
    // feed(), which copies them into the inputs.
    marks = {{kOtherClip, 60, 75}, {kOtherClip, 118, 126}, {kOtherClip, 400, 430}};
    feed();
    // The height comes from the size hint, asked for after the first inputs are in.
    timeline->resize(720, timeline->sizeHint().height());
    timeline->show();
    pump();
  }

  // Builds the inputs whole each time, with the trim read from the edit session, so the timeline
  // and the session cannot drift apart.
  void feed() {
    DezuzaTrimTimeline::Inputs inputs;
    inputs.momentID = kShownClip;
    inputs.sourceDuration = 600;
    inputs.trimStart = clip.editor.edit.get().trimStart;
    inputs.trimEnd = clip.editor.edit.get().trimEnd;
    inputs.position = position;
    inputs.clipMarks = marks;
    timeline->setInputs(inputs);
  }

  testing::ShownClip& clip;
  std::optional<double> position = 104;
  std::vector<DezuzaTimelineClipMark> marks;
  std::vector<std::string> calls;
  // Declared last and so destroyed first: its callbacks write to the members above.
  std::unique_ptr<DezuzaTrimTimeline> timeline;
};

class TrimTimelineWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    offscreenApplication();
    clip.editor.load();
  }
  testing::ShownClip clip;
};

TEST_F(TrimTimelineWidget, DraggingTheInHandleIsOneSetStartStepSavedToTheSession) {
  TimelineOwner owner(clip);
  QWidget* track = owner.timeline->track();
  // Taken before the drag, since the in handle moves with the trim and a later layout would give
  // another inX.
  const auto layout = owner.timeline->model().trackLayout(track->width());
  const double y = track->height() / 2.0;
  // Pressed 3 points beside the handle on purpose: the edge must not jump to the pointer, so the
  // drag has to keep that distance.
  sendMouse(track, QEvent::MouseButtonPress, {layout.inX + 3, y}, Qt::LeftButton);
  for (int step = 1; step <= 4; ++step) {
    // The pointer goes to 13, 23, 33 and 43 points past the old handle, four different places.
    sendMouse(track, QEvent::MouseMove, {layout.inX + 3 + 10 * step, y}, Qt::LeftButton);
  }
  // Released at 43, where the last move ended, and with no button held any more, as Qt reports a
  // release.
  sendMouse(track, QEvent::MouseButtonRelease, {layout.inX + 43, y}, Qt::NoButton);
  pump();

  // The press gives "begin" and the first update, the four moves one update each, and the release
  // the sixth update and "end".
  EXPECT_EQ(owner.calls,
            (std::vector<std::string>{"begin", "update", "update", "update", "update", "update", "update", "end"}));
  const double start = clip.editor.edit.get().trimStart;
  EXPECT_GT(start, 100);
  EXPECT_LT(start, 110);
  // Six updates less the two that changed nothing give four revisions.
  EXPECT_EQ(clip.editor.revision.get(), 4u) << "the first and the last update left the edge where it was";
  EXPECT_EQ(clip.undoTitle(), "Undo Set Start");
  ASSERT_TRUE(clip.saved());
  EXPECT_EQ(clip.saved()->trimStart, start);
  // One undo must take back all four changes, in the edit and on disk.
  clip.undo->undo();
  EXPECT_EQ(clip.undoTitle(), "") << "the whole drag was one step";
  EXPECT_EQ(clip.saved()->trimStart, 100);
}

TEST_F(TrimTimelineWidget, AClickOnTheBodySeeksAndShowsTheReadoutWhileHeld) {
  TimelineOwner owner(clip);
  QWidget* track = owner.timeline->track();
  // Nine tenths along the track, away from both handles, so the press is taken as a seek and not
  // as a trim.
  const double x = track->width() * 0.9;
  sendMouse(track, QEvent::MouseButtonPress, {x, 17}, Qt::LeftButton);
  const double expected = DezuzaTrimTimelineModel::timeForX(x, owner.timeline->model().activeWindow(), track->width());
  bool readoutShown = false;
  // Looked for between press and release, because the readout with "Seek " belongs to a held
  // button.
  for (QLabel* label : owner.timeline->findChildren<QLabel*>()) {
    if (label->text().startsWith(QStringLiteral("Seek "))) readoutShown = true;
  }
  EXPECT_TRUE(readoutShown);
  sendMouse(track, QEvent::MouseButtonRelease, {x, 17}, Qt::NoButton);
  // One seek for the press and one for the release at the same point; no trim call may appear
  // among them.
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"seek", "seek"}));
  ASSERT_TRUE(owner.position);
  EXPECT_DOUBLE_EQ(*owner.position, expected);
  EXPECT_EQ(clip.editor.revision.get(), 0u);
}

TEST_F(TrimTimelineWidget, TheResizePointerShowsExactlyWithinSixteenPointsOfAHandle) {
  TimelineOwner owner(clip);
  QWidget* track = owner.timeline->track();
  const auto layout = owner.timeline->model().trackLayout(track->width());
  // The points lie on the outer sides of the two handles, so the other handle cannot be the one in
  // reach. 16 is the last distance that counts and 17 the first that does not.
  struct Case {
    double x;
    bool resizes;
  } cases[] = {{layout.inX, true},
               {layout.inX - 16, true},
               {layout.inX - 17, false},
               {layout.outX + 16, true},
               {layout.outX + 17, false}};
  for (const Case& c : cases) {
    // A move with no button held, so this is hovering and starts no drag.
    sendMouse(track, QEvent::MouseMove, {c.x, 17}, Qt::NoButton);
    // Compares two truth values, so a pointer that shows too far out fails as well as one that is
    // missing. The number printed is the distance from the in handle, also for the points at the
    // out handle.
    EXPECT_EQ(track->cursor().shape() == Qt::SplitHCursor, c.resizes) << c.x - layout.inX;
  }
}

TEST_F(TrimTimelineWidget, PicturesOfBothScopesWithOtherClips) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    // The theme is set before the owner is built, so the widgets are made under the appearance
    // they are pictured in.
    DezuzaTheme::apply(appearance);
    TimelineOwner owner(clip);
    const QString suffix = QString::fromUtf8(appearanceName(appearance).data());
    auto* strip = findByName(QStringLiteral("dezuza.detail.timeline"), owner.timeline.get());
    auto* scope =
        findByName<DezuzaSegmentedControl>(QStringLiteral("dezuza.detail.timelineScope"), owner.timeline.get());
    ASSERT_NE(strip, nullptr);
    ASSERT_NE(scope, nullptr);
    expectShown(strip, QStringLiteral("TrimTimeline.ClipStrip.") + suffix);
    expectShown(scope, QStringLiteral("TrimTimeline.Scope.") + suffix);
    expectShown(owner.timeline.get(), QStringLiteral("TrimTimeline.Clip.") + suffix);
    EXPECT_TRUE(strip->toolTip().contains(QStringLiteral("grey marks")));

    QTest::mouseClick(scope->segment(1), Qt::LeftButton);
    pump();
    EXPECT_TRUE(owner.timeline->model().fullRecording());
    // The argument is only a width to lay out for; under the whole recording the layout reports no
    // handles.
    EXPECT_EQ(owner.timeline->model().trackLayout(600).showsHandles, false);
    expectShown(owner.timeline.get(), QStringLiteral("TrimTimeline.WholeRecording.") + suffix);
    // Back to the clip scope before the next round: both rounds use the same clip.settings, and
    // the next one takes its first pictures in the clip scope.
    QTest::mouseClick(scope->segment(0), Qt::LeftButton);
    pump();
  }
  // The theme belongs to the process and not to this test, so later pictures need it back at
  // light.
  DezuzaTheme::apply(Appearance::light);
}

TEST_F(TrimTimelineWidget, ANarrowTimelinePutsTheControlsUnderTheTransport) {
  TimelineOwner owner(clip);
  const int wide = owner.timeline->sizeHint().height();
  // Two steps are needed: the first resize makes the header change its arrangement, and only then
  // does the size hint give the height the narrow form needs.
  owner.timeline->resize(owner.timeline->minimumWidth(), wide);
  pump();  // the narrow arrangement is taller
  owner.timeline->resize(owner.timeline->minimumWidth(), owner.timeline->sizeHint().height());
  pump();
  auto* scope = findByName(QStringLiteral("dezuza.detail.timelineScope"), owner.timeline.get());
  auto* transport = findByName(QStringLiteral("transport"), owner.timeline.get());
  ASSERT_NE(transport, nullptr);
  // The scope picker must begin below the lowest line of the transport, not merely lower than its
  // top.
  EXPECT_GT(scope->geometry().top(), transport->geometry().bottom());
  EXPECT_GT(owner.timeline->sizeHint().height(), wide);
  expectShown(owner.timeline.get(), QStringLiteral("TrimTimeline.Narrow"));
}

}  // namespace
}  // namespace dedava::dezuza
