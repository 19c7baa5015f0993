// The transcript pane's widgets offscreen: clicks, the two actions, the
// speaker menu with the rename dialog, and a picture of a full pane.
#include "async/loop_executors.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/ui_test_support.h"
#include "transcriptpane/qt/dezuza_transcript_list_model.h"
#include "transcriptpane/qt/dezuza_transcript_pane.h"
#include "transcriptpane/qt/dezuza_transcript_rename_dialog.h"
#include "transcriptpane/tests/transcript_fixtures.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace std::chrono_literals;
using namespace transcript_fixtures;
using namespace testing;
using Pane = DezuzaTranscriptPaneState;

// Lines 0 "Hello there." 0–2 (Ana), 1 "I like the café." 3–5 (Ana), 2 "Cafe
// time." 6–8 (Ben), 3 "Another cafe." 9–11 (Ben), 4 "Bye." 12–13 (nobody);
// a refused stretch at 15–17 and speech nobody transcribed at 18–21.
Transcript paneTranscript() {
  std::vector<TranscriptSegment> segments{
      segment(1, {word(0, 1, "Hello"), word(1, 2, "there.")}, "S1"),
      segment(2, {word(3, 3.5, "I"), word(3.5, 4, "like"), word(4, 4.5, "the"), word(4.5, 5, "café.")}, "S1"),
      segment(3, {word(6, 7, "Cafe"), word(7, 8, "time.")}, "S2"),
      segment(4, {word(9, 10, "Another"), word(10, 11, "cafe.")}, "S2"),
      segment(5, {word(12, 13, "Bye.")}),
  };
  // Must come before the return below, which moves the segments away. The length 30 matches the
  // duration that inputs() passes.
  TranscriptCoverage coverage = TranscriptCoverage::make(
      30, segments, {}, std::vector<TranscriptUnreadRange>{{15, 17, "model.repetition", 2, 0.4f}},
      TranscriptDetectedSpeech::make("vad", "", 30, {{18, 21}}));
  return transcriptOf(std::move(segments), coverage);
}

// The test drives both executors by hand, so a click or a key takes full effect after a pump, not
// at once. `calls` and the executors are declared before `pane`, which refers to them, and so
// outlive it.
class TranscriptPaneWidget : public ::testing::TestWithParam<Appearance> {
 protected:
  ManualMainExecutor ui;
  ManualMainExecutor background;
  PaneCalls calls;
  std::unique_ptr<DezuzaTranscriptPane> pane;

  // Widgets need the application object to exist first. The theme is applied before a test builds
  // its pane, so the pane starts out in the appearance under test.
  void SetUp() override {
    offscreenApplication();
    DezuzaTheme::apply(GetParam());
  }

  // The pane's state stops its tasks when it goes; they run out before the executors do.
  void TearDown() override {
    pane.reset();
    // Background work is drained before the UI queue, so a result it posts there still gets run.
    background.runUntilIdle();
    pump(&ui);
  }

  // The open clip #2 from 4.2 to 8 s and clip #5 from 9 to 13.5 s.
  Pane::Inputs inputs() {
    Pane::Inputs in = recordingInputs(calls, {4.2, 8}, 30);
    in.regionMarks = {regionMark(2, 4.2, 8, true, "Coffee talk"), regionMark(5, 9, 13.5, false, "No title")};
    in.regionMarks[1].labelIsPlaceholder = true;
    return in;
  }

  // Builds and shows the pane, then alternates the two executors until the sentences are ready.
  // Tests must call it before using any helper below, since these go through `pane`.
  void make(Pane::Inputs in) {
    pane =
        std::make_unique<DezuzaTranscriptPane>(std::make_unique<Pane>(paneTranscript(), std::move(in), ui, background));
    // A fixed size keeps the wrapping, the row heights and the number of rows in view the same
    // from run to run.
    pane->resize(640, 620);
    pane->show();
    pump(&ui);
    background.runUntilIdle();
    pump(&ui);
    // Moves the manual clock on so that delayed work falls due without a real wait.
    ui.advance(1s);
    pump(&ui);
  }

  DezuzaTranscriptListModel& model() { return *pane->listModel(); }

  // Looks the row up afresh on each call, because row numbers shift when headers or pieces come
  // and go. A missing id records a failure and returns -1, but does not stop the test.
  int rowWithId(const std::string& id) {
    for (int row = 0; row < model().rowCount(); ++row) {
      if (model().entry(row).id == id) return row;
    }
    ADD_FAILURE() << "no entry " << id;
    return -1;
  }

  // Scrolls first, because visualRect is in viewport coordinates and a click outside the viewport
  // would miss. The rectangle is stale after the next scroll, so use it straight away.
  QRect visibleRect(int row) {
    pane->list()->scrollTo(model().index(row));
    pump(&ui);
    return pane->list()->visualRect(model().index(row));
  }

  // Reads the accessible text of all rows, in view or not, so checks on it do not depend on the
  // scroll position.
  QStringList identifiers() {
    QStringList names;
    for (int row = 0; row < model().rowCount(); ++row) {
      names.append(model().data(model().index(row), Qt::AccessibleTextRole).toString());
    }
    return names;
  }
};

TEST_P(TranscriptPaneWidget, ClickingAnInClipPieceSelectsItsWordsAndCuesItsStart) {
  make(inputs());
  ASSERT_TRUE(pane->state().sentencesReady());
  // Line 1 is split at the clip's start (4.2 s): "I like" outside, "the café." inside.
  const int row = rowWithId("s1-1");
  QTest::mouseClick(pane->list()->viewport(), Qt::LeftButton, {}, visibleRect(row).center());
  pump(&ui);
  EXPECT_TRUE(pane->list()->selectionModel()->isSelected(model().index(row))) << "read as selected";
  EXPECT_FALSE(pane->list()->selectionModel()->isSelected(model().index(rowWithId("s1-0"))))
      << "the piece outside the clip";
  ASSERT_TRUE(pane->state().selectedLine());
  EXPECT_EQ(pane->state().selectedLine()->text, "the café.");
  // The selection begins with its first whole word, "the" at 4.0, though the clip starts at 4.2.
  // The seek goes to 4.2 instead, so playback does not begin outside the clip.
  EXPECT_DOUBLE_EQ(pane->state().selectedLine()->start, 4.0);
  EXPECT_DOUBLE_EQ(pane->state().selectedLine()->end, 5.0);
  EXPECT_EQ(calls.seeks, std::vector<double>{4.2});
  auto* selected = findByName<QLabel>(QStringLiteral("dezuza.transcript.selectedLine"), pane.get());
  ASSERT_NE(selected, nullptr);
  EXPECT_TRUE(selected->isVisible());
  EXPECT_EQ(selected->accessibleName(), QStringLiteral("Selected at 0:04: the café."));

  // The open clip's header cues its start, another clip's header opens that
  // clip, an evidence row cues its own start.
  const auto clickEntry = [&](const std::string& id) {
    QTest::mouseClick(pane->list()->viewport(), Qt::LeftButton, {}, visibleRect(rowWithId(id)).center());
    pump(&ui);
  };
  const auto& marks = pane->state().inputs().regionMarks;
  clickEntry("s1-1.header." + marks[0].id.text());
  clickEntry("s3-0.header." + marks[1].id.text());
  clickEntry("d0");
  // Three seeks for four clicks: 4.2 from the line, 4.2 from the open clip's header and 18 from
  // the untranscribed speech at 18–21. The other clip's header adds no seek and shows up in
  // openedRegions instead.
  EXPECT_EQ(calls.seeks, (std::vector<double>{4.2, 4.2, 18}));
  EXPECT_EQ(calls.openedRegions, std::vector<Uuid>{marks[1].id});
}

TEST_P(TranscriptPaneWidget, TheStartAndEndButtonsSetTheAnchoredRange) {
  make(inputs());
  auto* start = findByName<DezuzaButton>(QStringLiteral("dezuza.transcript.startAtSelection"), pane.get());
  auto* end = findByName<DezuzaButton>(QStringLiteral("dezuza.transcript.endAtSelection"), pane.get());
  ASSERT_NE(start, nullptr);
  ASSERT_NE(end, nullptr);
  EXPECT_FALSE(start->isEnabled()) << "nothing selected";
  EXPECT_EQ(start->toolTip(), QStringLiteral("Make the selected line the beginning of your clip."));

  QTest::mouseClick(pane->list()->viewport(), Qt::LeftButton, {}, visibleRect(rowWithId("s4-0")).center());
  pump(&ui);
  ASSERT_TRUE(start->isEnabled());
  QTest::mouseClick(start, Qt::LeftButton);
  QTest::mouseClick(end, Qt::LeftButton);
  pump(&ui);
  // "Bye." 12–13 with nothing after it: padded to 13.5.
  EXPECT_EQ(calls.trims, (std::vector<DezuzaTranscriptAnchor::Range>{{12, 13.5}, {4.2, 13.5}}));
  // Setting the end cues two seconds before it: 13.5 - 2 = 11.5.
  EXPECT_DOUBLE_EQ(calls.seeks.back(), 11.5);

  // A line past the media's end is refused with its sentence.
  auto in = pane->state().inputs();
  // The line starts at exactly 12, so this also pins the boundary: a line that begins right at the
  // media's end is already refused.
  in.anchoring.sourceDuration = 12;
  pane->state().setInputs(in);
  pump(&ui);
  EXPECT_FALSE(start->isEnabled());
  EXPECT_EQ(start->toolTip(), QStringLiteral("This line is past the end of the media."));
  auto* refusal = findByName(QStringLiteral("dezuza.transcript.anchorRefusal"), pane.get());
  ASSERT_NE(refusal, nullptr);
  EXPECT_TRUE(refusal->isVisible());
}

TEST_P(TranscriptPaneWidget, TheSpeakerMenuOffersWhatTheVoicesAllow) {
  make(inputs());
  const auto titlesOf = [](QMenu* menu) {
    QStringList titles;
    for (QAction* action : menu->actions()) titles.append(action->text());
    return titles;
  };
  // Ben's line, through the row's context menu.
  const QRect benLine = visibleRect(rowWithId("s2-0"));
  // Sent directly to the viewport, which is where the list receives mouse events. It carries the
  // global position too, since a popup is placed in screen coordinates.
  QContextMenuEvent request(QContextMenuEvent::Mouse, benLine.center(),
                            pane->list()->viewport()->mapToGlobal(benLine.center()));
  QCoreApplication::sendEvent(pane->list()->viewport(), &request);
  pump(&ui);
  const auto menus = pane->findChildren<QMenu*>(QStringLiteral("dezuza.transcript.speakerMenu"));
  ASSERT_EQ(menus.size(), 1);
  QMenu* ben = menus.front();
  EXPECT_EQ(titlesOf(ben), (QStringList{QStringLiteral("Rename Ben\u2026"), QStringLiteral("Merge Ben Into"),
                                        QStringLiteral("Separate This Voice from Ben")}));
  QMenu* targets = ben->actions().at(1)->menu();
  ASSERT_NE(targets, nullptr);
  // A speaker is not offered as a target for its own merge, which leaves Ana alone here.
  EXPECT_EQ(titlesOf(targets), QStringList{QStringLiteral("Ana")});
  targets->actions().at(0)->trigger();
  ben->actions().at(2)->trigger();
  // The pair is the speaker merged away, then the one that stays.
  EXPECT_EQ(calls.merges, (std::vector<std::pair<std::string, std::string>>{{"S2", "S1"}}));
  EXPECT_EQ(calls.separations, std::vector<std::string>{"S2"});
  ben->close();
  pump(&ui);

  // Made without a parent, so the test owns the menu and must delete it.
  std::unique_ptr<QMenu> ana(pane->makeSpeakerMenu("S1", nullptr));
  ASSERT_TRUE(ana);
  EXPECT_EQ(titlesOf(ana.get()), (QStringList{QStringLiteral("Rename Ana\u2026"), QStringLiteral("Merge Ana Into")}));
  EXPECT_EQ(pane->makeSpeakerMenu("S9", nullptr), nullptr) << "a speaker not among the voices has no menu";

  // Rename opens the dialog with the name; what is typed goes as typed.
  ana->actions().at(0)->trigger();
  pump(&ui);
  DezuzaTranscriptRenameDialog* dialog = pane->renameDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Rename Ana"));
  EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Ana"));
  // Selecting all makes the typing replace "Ana" rather than add to it. The leading space is there
  // to show that the name is passed on untrimmed.
  dialog->nameField()->selectAll();
  QTest::keyClicks(dialog->nameField(), QStringLiteral(" Ana Lima"));
  expectShown(dialog, currentTestName() + QStringLiteral("_rename"));
  auto* confirm = findByName<DezuzaButton>(QStringLiteral("dezuza.transcript.renameConfirm"), dialog);
  ASSERT_NE(confirm, nullptr);
  QTest::mouseClick(confirm, Qt::LeftButton);
  pump(&ui);
  EXPECT_EQ(calls.renames, (std::vector<std::pair<std::string, std::string>>{{"S1", " Ana Lima"}}));
  EXPECT_EQ(pane->state().renaming(), std::nullopt);
  // The dialog is gone once the rename is confirmed, so the `dialog` pointer must not be used from
  // here on.
  EXPECT_EQ(pane->renameDialog(), nullptr);
}

TEST_P(TranscriptPaneWidget, APaneWithRegionsSearchPlayheadAndEvidence) {
  make(inputs());
  pane->state().setPlayback(7.5, false);  // paused on "time." inside the clip
  auto* search = findByName<QLineEdit>(QStringLiteral("dezuza.transcript.search"), pane.get());
  ASSERT_NE(search, nullptr);
  QTest::keyClicks(search, QStringLiteral("cafe"));
  pump(&ui);
  auto* counter = findByName<QLabel>(QStringLiteral("dezuza.transcript.matchCounter"), pane.get());
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->text(), QStringLiteral("1 of 3"));
  // Playback and search can both move the list, so it goes back to the top before the picture is
  // taken.
  pane->list()->scrollToTop();
  pump(&ui);

  const QStringList names = identifiers();
  for (const char* expected :
       {"dezuza.transcript.line.0.0.0", "dezuza.transcript.regionHeader.2", "dezuza.transcript.openClipStart",
        "dezuza.transcript.line.1.4.2", "dezuza.transcript.openClipEnd", "dezuza.transcript.regionHeader.5",
        "dezuza.transcript.line.4.12.0", "dezuza.transcript.evidence"}) {
    EXPECT_TRUE(names.contains(QString::fromUtf8(expected))) << expected << " in " << names.join(", ").toStdString();
  }
  // The refused stretch and the untranscribed speech share one name, so contains() could not tell
  // one row from two.
  EXPECT_EQ(names.count(QStringLiteral("dezuza.transcript.evidence")), 2);

  const QImage picture = expectShown(pane.get());
  // Every entry that shows is drawn: its rectangle holds more than the ground.
  const QPoint origin = pane->list()->viewport()->mapTo(pane.get(), QPoint(0, 0));
  // Rows scrolled out of view intersect to an empty rectangle and are skipped by the height check,
  // as are slivers too thin to be sure to hold any text.
  const QRect shown = pane->list()->viewport()->rect();
  int drawn = 0;
  for (int row = 0; row < model().rowCount(); ++row) {
    const QRect item = pane->list()->visualRect(model().index(row)).intersected(shown);
    if (item.height() < 4) continue;
    const QImage part = picture.copy(item.translated(origin));
    EXPECT_GT(distinctColorCount(part, 3), 1) << model().entry(row).id;
    ++drawn;
  }
  // Keeps the loop from passing without having checked anything, for instance if the list had no
  // laid-out rows.
  EXPECT_GE(drawn, 8);
}

INSTANTIATE_TEST_SUITE_P(Appearances, TranscriptPaneWidget, bothAppearances(), appearanceParameterName);

}  // namespace
}  // namespace dedava::dezuza
