// The precise-timing popover offscreen, wired to a real edit session as the
// clip detail view wires it: a typed start and Return set the start once,
// after the key's event; leaving a field after typing commits at once; the
// buttons nudge and restore; "Done" takes the focus; and its picture.
#include "clipeditor/qt/dezuza_moment_inspector_trim_content.h"

#include "clipeditor/qt/dezuza_precise_time_field.h"
#include "rendering/export_support.h"
#include "shown_clip.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace dedava::dezuza {

namespace {

using namespace testing;
using Content = DezuzaMomentInspectorTrimContent;

// The length of the recording: the upper limit for the clip's end and the duration the popover is
// told.
constexpr double kRecordingSeconds = 600;

// The detail view's side: clamps, applies each change as one step and
// rebuilds the popover with the new trim.
struct PopoverOwner {
  // The parameter has the same name as the member, so the lambdas, which capture only `this`,
  // write this->clip to reach the member.
  explicit PopoverOwner(testing::ShownClip& clip) : clip(clip) {
    Content::Actions actions;
    actions.setTrimStart = [this](double t) {
      const double end = this->clip.editor.edit.get().trimEnd;
      // Keeps the start between 0 and a tenth of a second before the end. With the end at 110, -5
      // becomes 0, 200 becomes 109.9, and 101.5 stays as it is.
      this->clip.editor.setTrimStart(std::min(std::max(t, 0.0), end - 0.1));
      feed();
    };
    actions.setTrimEnd = [this](double t) {
      const double start = this->clip.editor.edit.get().trimStart;
      // Keeps the end a tenth of a second after the start and inside the recording. With the start
      // at 100, 50 becomes 100.1 and 900 becomes 600. The inner min matters near the end of the
      // recording: a start of 599.95 would otherwise ask for 600.05.
      this->clip.editor.setTrimEnd(std::max(std::min(t, kRecordingSeconds), std::min(start + 0.1, kRecordingSeconds)));
      feed();
    };
    actions.resetTrim = [this] {
      // The same 100 and 110 that inputs() gives as the default trim; the restore button can go
      // back to disabled only if the two agree.
      this->clip.editor.resetTrim(100, 110);
      feed();
    };
    actions.seek = [this](double t) { seeks.push_back(t); };
    actions.done = [this] { ++dones; };
    // inputs() reads the members already here, so it must be called after they are initialised, as
    // it is in the constructor's body. The actions hold `this`, so the owner must stay where it
    // was built.
    content = std::make_unique<Content>(inputs(), actions, clip.executor);
    content->show();
    // The tests ask for hasFocus(), which is true only inside the active window.
    QApplication::setActiveWindow(content.get());
    pump(&clip.executor);
  }

  Content::Inputs inputs() const {
    const DezuzaMomentEdit& edit = clip.editor.edit.get();
    Content::Inputs inputs;
    inputs.trimStart = edit.trimStart;
    inputs.trimEnd = edit.trimEnd;
    inputs.sourceDuration = kRecordingSeconds;
    inputs.position = 104;
    inputs.defaultTrimStart = 100;
    inputs.defaultTrimEnd = 110;
    inputs.trimIsExportable =
        DezuzaExportSupport::trimmedRange(edit.trimStart, edit.trimEnd, kRecordingSeconds).has_value();
    inputs.playbackAvailable = playbackAvailable;
    return inputs;
  }
  // The popover is told the trim and does not work it out, so each action that changes the edit
  // ends with this call. Without it the fields would go on showing the old times.
  void feed() { content->setInputs(inputs()); }

  QLineEdit* field(const char* title) const { return findByName<QLineEdit>(QString::fromUtf8(title), content.get()); }
  QAbstractButton* button(const QString& name) const { return findByName<QAbstractButton>(name, content.get()); }

  testing::ShownClip& clip;
  bool playbackAvailable = true;
  std::vector<double> seeks;
  int dones = 0;
  // Declared last and so destroyed first, while the members its actions write to are still there.
  std::unique_ptr<Content> content;
};

class PreciseTimingWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    offscreenApplication();
    clip.editor.load();
  }
  testing::ShownClip clip;
};

TEST_F(PreciseTimingWidget, TypingAStartAndReturnSetsItOnceAfterTheEvent) {
  PopoverOwner owner(clip);
  QLineEdit* start = owner.field("Clip starts at time");
  ASSERT_NE(start, nullptr);
  // 100 s is one minute and 40 seconds.
  EXPECT_EQ(start->text(), QStringLiteral("01:40.000"));
  start->setFocus();
  start->selectAll();
  // 1:41.5 is 60 + 41.5 = 101.5 s, well below the limit of 109.9, so the clamp leaves it alone.
  QTest::keyClicks(start, QStringLiteral("1:41.5"));
  QTest::keyClick(start, Qt::Key_Return);
  // Read before the executor is pumped: the key has been handled, but the commit is still queued.
  EXPECT_EQ(clip.editor.edit.get().trimStart, 100) << "the commit waits for the event to end";
  EXPECT_FALSE(start->hasFocus());
  pump(&clip.executor);
  EXPECT_EQ(clip.editor.edit.get().trimStart, 101.5);
  // Return also takes the focus from the field, and leaving an edited field commits too. One
  // revision shows that the two together made one change.
  EXPECT_EQ(clip.editor.revision.get(), 1u) << "once";
  EXPECT_EQ(clip.undoTitle(), "Undo Set Start");
  EXPECT_EQ(clip.saved()->trimStart, 101.5);
  EXPECT_EQ(start->text(), QStringLiteral("01:41.500"));
}

TEST_F(PreciseTimingWidget, LeavingAnEditedFieldCommitsAndARefusalShowsInRed) {
  PopoverOwner owner(clip);
  QLineEdit* end = owner.field("Clip ends at time");
  ASSERT_NE(end, nullptr);
  end->setFocus();
  end->selectAll();
  QTest::keyClicks(end, QStringLiteral("2:00"));
  // Moving the focus is the whole trigger here; no Return is sent.
  owner.button(QStringLiteral("dezuza.timing.done"))->setFocus();
  pump(&clip.executor);
  EXPECT_EQ(clip.editor.edit.get().trimEnd, 120);
  EXPECT_EQ(clip.editor.revision.get(), 1u);

  end->setFocus();
  end->selectAll();
  // 75 is no count of seconds within a minute, so the text is refused: the revision stays at 1 and
  // the field goes back to 02:00.000, the end set before.
  QTest::keyClicks(end, QStringLiteral("1:75"));
  QTest::keyClick(end, Qt::Key_Return);
  pump(&clip.executor);
  EXPECT_EQ(clip.editor.revision.get(), 1u);
  EXPECT_EQ(end->text(), QStringLiteral("02:00.000"));
  bool shown = false;
  for (QLabel* label : owner.content->findChildren<QLabel*>()) {
    // A label that is there but hidden does not count; the user has to see the refusal.
    if (label->isVisible() &&
        label->text() == QStringLiteral("\u201C1:75\u201D isn\u2019t a time. Type one like 1:23.4."))
      shown = true;
  }
  EXPECT_TRUE(shown);
  expectShown(owner.content.get(), QStringLiteral("PreciseTiming.Refusal"));
}

TEST_F(PreciseTimingWidget, ButtonsNudgeRestoreAndCue) {
  PopoverOwner owner(clip);
  QAbstractButton* done = owner.button(QStringLiteral("dezuza.timing.done"));
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(done->hasFocus()) << "Done takes the focus when shown";
  QAbstractButton* restore = owner.button(QStringLiteral("dezuza.inspector.resetTrim"));
  ASSERT_NE(restore, nullptr);
  // The trim is still the default 100–110, so there is nothing to restore.
  EXPECT_FALSE(restore->isEnabled());
  QTest::mouseClick(owner.button(QStringLiteral("Move clip end later")), Qt::LeftButton);
  // The nudge is 0.1 s, a sum of floating-point numbers, hence the comparison with a tolerance.
  // Unlike a typed time, it is in the edit without pumping the executor.
  EXPECT_DOUBLE_EQ(clip.editor.edit.get().trimEnd, 110.1);
  EXPECT_TRUE(restore->isEnabled());
  QTest::mouseClick(restore, Qt::LeftButton);
  EXPECT_EQ(clip.editor.edit.get().trimEnd, 110);
  EXPECT_EQ(clip.undoTitle(), "Undo Reset Trim");
  QTest::mouseClick(owner.button(QStringLiteral("Show ending")), Qt::LeftButton);
  // The ending is played from 2 s before the clip's end: 110 - 2 = 108. The trim has to be
  // restored first, or the result would be off by the nudge.
  EXPECT_EQ(owner.seeks, std::vector<double>{108});
  QTest::mouseClick(done, Qt::LeftButton);
  EXPECT_EQ(owner.dones, 1);
}

TEST_F(PreciseTimingWidget, PictureWithShortcutsOpen) {
  PopoverOwner owner(clip);
  auto* shortcuts = findByName(QStringLiteral("Keyboard shortcuts"), owner.content.get());
  ASSERT_NE(shortcuts, nullptr);
  QTest::mouseClick(shortcuts, Qt::LeftButton);
  // Opening the list makes the content taller, and a shown top-level widget keeps its size by
  // itself. The pump() after it lets the new layout settle before the picture.
  owner.content->adjustSize();
  pump();
  bool spaceRow = false;
  for (QLabel* label : owner.content->findChildren<QLabel*>()) {
    // The rows may exist while the list is closed, so only a visible one proves that it opened.
    if (label->isVisible() && label->text() == QStringLiteral("Space")) spaceRow = true;
  }
  EXPECT_TRUE(spaceRow);
  expectShown(owner.content.get(), QStringLiteral("PreciseTiming.Popover"));
  expectShown(findByName(QStringLiteral("dezuza.timing.done"), owner.content.get()),
              QStringLiteral("PreciseTiming.Done"));
}

}  // namespace
}  // namespace dedava::dezuza
