// The clip list and the progress strip offscreen over the real session
// model: a three-clip list (exported, edited since export, untitled) and a
// running strip, grabbed and kept as screenshots.
#include "mainwindow/qt/dezuza_moment_list_view.h"
#include "mainwindow/qt/dezuza_progress_strip_view.h"
#include "mainwindow/qt/dezuza_session_details_popover.h"

#include "look/qt/dezuza_clamped_label.h"
#include "look/qt/dezuza_section_label.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "session/tests/availability_rig.h"
#include "session/tests/model_test_support.h"
#include "session/tests/session_clips.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace dedava::dezuza::testing {

namespace {

using Phase = DezuzaFlow::Phase;

// The record carries the rendering of the edit passed in, not of the moment as it stands. A test
// makes a clip look edited since its export by passing an edit that differs from the clip's
// default one.
DezuzaExportRecord exportOf(const DezuzaMoment& moment, const DezuzaMomentEdit& edit, const std::string& mediaPath) {
  DezuzaExportRecord record;
  record.exportedAt = TimePoint(std::chrono::seconds(1740821400));
  record.mediaPath = mediaPath;
  // The second path is the first with a suffix, so "Story.mp4" gives "Story.mp4.provenance.json".
  // No helper here writes that second file.
  record.provenancePath = mediaPath + ".provenance.json";
  record.preset = std::string(enumName(edit.exportPresetID));
  record.momentID = moment.id();
  record.exportedStart = edit.trimStart;
  record.exportedEnd = edit.trimEnd;
  record.rendering = DezuzaExportRendering(edit);
  return record;
}

// Each call draws a fresh random id. A test that ties other data to the report, such as an
// enrichment entry keyed by its id, must keep the returned report and not build a second one under
// the same name.
DezuzaSourceReport reportOf(const std::string& name, DezuzaSourceReport::State state) {
  DezuzaSourceReport report;
  report.id = Uuid::random();
  report.displayName = name;
  report.state = std::move(state);
  return report;
}

// Adds to the session fixture what a widget needs: an application, a fixed look, an attached
// session and the root model the views are built on. Tests change the flow and then pump, so that
// the views catch up.
struct StripFixture : SessionFixture {
  StripFixture() {
    // The application has to come first, since Qt cannot construct a widget without one.
    offscreenApplication();
    // The light look is set for each fixture, so that colour checks and screenshots do not depend
    // on which test ran before.
    DezuzaTheme::apply(Appearance::light);
    flow = attachSession();
    root = std::make_shared<DezuzaRootViewModel>(model, DezuzaRootViewModel::Seams{});
  }
  std::shared_ptr<DezuzaFlow> flow;
  std::shared_ptr<DezuzaRootViewModel> root;
};

// Works through three clips in three export states, checking the values first, then the drawn
// pixels, then the selection and the clicks. The later parts build on the earlier ones: the reveal
// count and the selection carry over from step to step.
TEST(MomentListWidgetTest, AThreeClipListShowsItsChipsAndTheUntitledClip) {
  StripFixture f;
  auto exported = sessionClip("Opening", 5, 20);
  auto edited = sessionClip("The long story", 40, 90);
  // Built by hand because sessionClip takes a title, and this clip must have none: its last
  // argument is empty, while its text is still there for the row to use.
  auto untitled = DezuzaMoment(Uuid::random(), "Talk.mov", 600,
                               ClipCandidate::llm(Uuid::random(), 100, 112, ClipCandidate::Category::funny, "",
                                                  "and that was that", std::nullopt));
  f.flow->moments.set({exported, edited, untitled});
  // The export is recorded with an end 5 earlier than the clip's current default edit. That
  // difference alone makes the second row read as edited since export; the first clip's record
  // matches its default edit.
  auto changed = DezuzaExportMark::defaultEdit(edited);
  changed.trimEnd -= 5;
  // Both media files are really written to the fixture's folder, so the records name files that
  // exist on the disk.
  f.flow->exportRecords.set(
      {exportOf(exported, DezuzaExportMark::defaultEdit(exported), f.folder.write("Opening.mp4", "media").string()),
       exportOf(edited, changed, f.folder.write("Story.mp4", "media").string())});
  f.flow->setPhase(Phase::complete);
  std::vector<std::vector<std::filesystem::path>> revealed;
  // Each call of the handler adds one entry, so the size of the list counts the reveals and its
  // last entry holds the files of the latest one.
  DezuzaMomentListView view(*f.root, [&](const auto& files) { revealed.push_back(files); });
  view.resize(340, 400);
  view.show();
  pump(&f.main);
  view.refresh();
  pump(&f.main);

  ASSERT_TRUE(view.moments());
  const auto rows = view.moments()->rows(std::nullopt);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].exportMark, DezuzaExportMark::Kind::exported);
  EXPECT_EQ(rows[1].exportMark, DezuzaExportMark::Kind::editedSinceExport);
  EXPECT_FALSE(rows[2].exportMark);
  EXPECT_EQ(findByName<QLabel>("dezuza.clipsHeader", &view)->text(), "3 clips");
  EXPECT_FALSE(findByName("dezuza.momentList.empty", &view)->isVisibleTo(&view));
  // Ranks count from 1 while the rows and the list view's indexes count from 0: rank 3 is rows[2]
  // and index row 2.
  for (int rank = 1; rank <= 3; ++rank) EXPECT_FALSE(view.rowRect(rank).isEmpty()) << rank;

  const QImage grab = expectShown(&view, "MomentList.ThreeClips");
  // The chips are drawn: green in the first row, none in the third.
  const auto hasGreenish = [&](const QRect& area) {
    // QRect's bottom and right are the last pixels inside the rectangle, hence the inclusive
    // bounds in both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        // The point is moved from the list into the whole view, which is what was grabbed, then
        // scaled to the image's device pixels. At a ratio of 2, the view's point (10, 20) is read
        // at (20, 40).
        const QColor pixel = grab.pixelColor(view.listView()->mapTo(&view, QPoint(x, y)) * grab.devicePixelRatio());
        // Green must lead red by more than 40 and blue by more than 20. A pixel of (60, 160, 80)
        // counts; a grey such as (120, 120, 120) does not, so plain text and background are passed
        // over.
        if (pixel.green() > pixel.red() + 40 && pixel.green() > pixel.blue() + 20) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(hasGreenish(view.rowRect(1)));
  EXPECT_FALSE(hasGreenish(view.rowRect(3)));

  // Selecting from outside marks the row; the menu's reveal goes to the handler.
  ASSERT_TRUE(f.root->setGuardedSelection(untitled.id()));
  view.refresh();
  // Index row 2 is the third clip, the untitled one selected through the root model.
  EXPECT_EQ(view.listView()->currentIndex().row(), 2);
  view.moments()->revealExport(view.moments()->rows(std::nullopt)[0]);
  EXPECT_EQ(revealed.size(), 1u);

  // A click on the first row's chip (at the end of its last line) reveals its export.
  const auto click = [&](const QPoint& at) {
    // A scroll area takes its mouse input through its viewport, so the events are sent there and
    // the point is given in the viewport's coordinates.
    QWidget* viewport = view.listView()->viewport();
    QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The last button argument is the set still held down. It holds the left button during the
    // press and is empty on release, because the button is up by then.
    QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // sendEvent delivers before it returns, which lets both events live on the stack. The pump
    // afterwards lets the work they queued run.
    QApplication::sendEvent(viewport, &press);
    QApplication::sendEvent(viewport, &release);
    pump(&f.main);
  };
  const QRect first = view.rowRect(1);
  // The chip is aimed at from the row's bottom right corner, 16 in and 15 up, so the click follows
  // the row if its height or width changes. A change to the chip's size or margins can move it
  // away from this point.
  click(QPoint(first.right() - 16, first.bottom() - 15));
  // One reveal came from the direct call above and the second comes from this click. The assert
  // also guards the back() that follows.
  ASSERT_EQ(revealed.size(), 2u);
  EXPECT_EQ(revealed.back(), view.moments()->rows(std::nullopt)[0].revealedFiles());
  // Elsewhere in the row a click selects it and reveals nothing.
  click(QPoint(first.left() + 60, first.top() + 10));
  EXPECT_EQ(revealed.size(), 2u);
  // The selection was the untitled clip until now, so finding the first clip here proves that the
  // click moved it.
  EXPECT_EQ(f.root->selection(), exported.id());
}

// Shown again, the list goes back to its first row a tenth of a second later.
TEST(MomentListWidgetTest, AShownListScrollsBackToItsFirstRow) {
  StripFixture f;
  std::vector<DezuzaMoment> clips;
  // Thirty clips are far more than 300 points of height can show, which gives the list something
  // to scroll. Clip 2 runs from 60 to 80 and clip 3 from 90 to 110, so none overlap.
  for (int index = 0; index < 30; ++index)
    clips.push_back(sessionClip("Clip " + std::to_string(index), index * 30, index * 30 + 20));
  f.flow->moments.set(clips);
  f.flow->setPhase(Phase::complete);
  DezuzaMomentListView view(*f.root, {});
  view.resize(340, 300);
  view.show();
  pump(&f.main);
  auto* bar = view.listView()->verticalScrollBar();
  bar->setValue(bar->maximum());
  // Without this check a list that had no scroll range would sit at 0 throughout, and the last
  // expectation would pass with nothing having moved.
  ASSERT_GT(bar->value(), 0);
  // Hiding and showing again is the trigger under test. The pump that follows does not advance the
  // clock, so the delayed scroll must still be waiting.
  view.hide();
  view.show();
  pump(&f.main);
  EXPECT_GT(bar->value(), 0) << "not at once";
  // Time moves only by this call, so the delay is tested without a real wait and the result does
  // not depend on the machine's speed.
  f.main.advance(std::chrono::milliseconds(100));
  pump(&f.main);
  EXPECT_EQ(bar->value(), 0);
}

// With several recordings the recording's name stays in the meta line while
// it fits; in a narrow list it takes a line of its own above it.
TEST(MomentListWidgetTest, TheRecordingNameGoesAboveTheMetaLineWhenNarrow) {
  StripFixture f;
  // Both clips get the same range and no category, so the rows differ in the recording name and
  // the title alone, and a difference in height can be put down to the name.
  const auto clip = [](const std::string& recording, const std::string& title) {
    return DezuzaMoment(Uuid::random(), recording, 600,
                        ClipCandidate::llm(Uuid::random(), 10, 20, std::nullopt, "", "", title));
  };
  f.flow->moments.set({clip("Conference keynote, main hall, second day.mov", "Opening"), clip("Q.mov", "Close")});
  // Two reports make this a session of several recordings, which is when rows show their source.
  // The names match those given to the clips.
  f.flow->sourceReports.set(
      {reportOf("Conference keynote, main hall, second day.mov", DezuzaSourceReport::State::clipped(1)),
       reportOf("Q.mov", DezuzaSourceReport::State::clipped(1))});
  f.flow->setPhase(Phase::complete);
  DezuzaMomentListView view(*f.root, {});
  view.resize(700, 400);
  view.show();
  pump(&f.main);
  ASSERT_TRUE(view.moments()->rows(std::nullopt)[0].showsSource);
  // At 700 points both names fit in the meta line, so this height is the measure for the narrow
  // layout below.
  const int wide = view.rowRect(1).height();
  EXPECT_EQ(view.rowRect(2).height(), wide);
  view.resize(300, 400);
  pump(&f.main);
  // The margin of 10 asks for a real extra line and not a rounding difference of a point or two.
  // The second row is compared exactly, since its layout must not change at all.
  EXPECT_GT(view.rowRect(1).height(), wide + 10) << "the long name on its own line";
  EXPECT_EQ(view.rowRect(2).height(), wide) << "the short name still fits inline";
  expectShown(&view, "MomentList.NarrowWithRecordingNames");
}

TEST(MomentListWidgetTest, TheEmptyStateWhileRunning) {
  StripFixture f;
  // Two picked recordings give the plural "recordings" in the text; with one it would read
  // "recording".
  f.flow->pickedRecordingCount.set(2);
  f.flow->setPhase(Phase::analyzing);
  DezuzaMomentListView view(*f.root, {});
  view.resize(340, 300);
  view.show();
  pump(&f.main);
  EXPECT_EQ(findByName<QLabel>("dezuza.momentList.emptyText", &view)->text(),
            "Clips show up here as the AI works through the recordings.");
  expectShown(&view, "MomentList.EmptyWhileRunning");
}

// The problems strip is folded at first; unfolded, its lines scroll within
// 140 points, it offers Locate while a missing recording can be located, and
// it stays unfolded while the list redraws.
TEST(MomentListWidgetTest, TheProblemsStripFoldsAndScrollsItsLines) {
  StripFixture f;
  f.flow->moments.set({sessionClip("Opening")});
  // Twelve notes serve two purposes: they overfill the 140 points of the scroll area, and with the
  // one missing recording they make the 13 of the title.
  for (int line = 1; line <= 12; ++line) {
    f.flow->appendProblemNote("Recording " + std::to_string(line) + " could not be read to the end.");
  }
  f.flow->recordingStatuses.set(
      {{Uuid::random(), DezuzaRecordingStatus{"Talk.mov", "/gone/Talk.mov", DezuzaRecordingAvailability::missing()}}});
  f.flow->setPhase(Phase::complete);
  DezuzaMomentListView view(*f.root, {});
  view.resize(340, 600);
  view.show();
  pump(&f.main);
  auto* title = findByName<QToolButton>("dezuza.flowProblems", &view);
  ASSERT_NE(title, nullptr);
  // Twelve notes and the missing recording.
  EXPECT_EQ(title->text(), "13 problems reported for this session");
  QWidget* lines = findByName("dezuza.flowProblems.lines", &view);
  ASSERT_NE(lines, nullptr);
  // isVisibleTo asks whether the widget would show if the view did, so the answer covers the
  // folding itself and does not depend on the state of the window.
  EXPECT_FALSE(lines->isVisibleTo(&view)) << "folded at first";

  title->click();
  pump(&f.main);
  // Looked up again after the click, so the check does not rely on the earlier pointer having
  // outlived the redraw.
  lines = findByName("dezuza.flowProblems.lines", &view);
  EXPECT_TRUE(lines->isVisibleTo(&view));
  auto* scroll = lines->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->height(), 140);
  EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  auto* locate = findByName<QPushButton>("dezuza.locateRecordings", &view);
  ASSERT_NE(locate, nullptr);
  EXPECT_TRUE(locate->isVisibleTo(&view));
  EXPECT_EQ(locate->text(), "Locate Missing Recordings\u2026");
  expectShown(&view, "MomentList.ProblemsUnfolded");

  view.refresh();
  pump(&f.main);
  EXPECT_TRUE(findByName("dezuza.flowProblems.lines", &view)->isVisibleTo(&view)) << "still unfolded";

  // Being left, the session offers no Locate.
  f.model->isLeavingSession.set(true);
  pump(&f.main);
  // The button must be absent, not merely hidden, as the lookup by name is expected to find
  // nothing.
  EXPECT_EQ(findByName<QPushButton>("dezuza.locateRecordings", &view), nullptr);
  f.model->isLeavingSession.set(false);
}

// While the run goes, the header counts the clips beside its title in the
// tertiary colour; once settled, the count is the title.
TEST(MomentListWidgetTest, WhileRunningTheHeaderCountsTheClipsInTheTertiaryColour) {
  StripFixture f;
  f.flow->moments.set({sessionClip("Opening"), sessionClip("The long story", 40, 90)});
  f.flow->setPhase(Phase::clipping);
  DezuzaMomentListView view(*f.root, {});
  view.resize(340, 300);
  view.show();
  pump(&f.main);
  auto* title = findByName<QLabel>("dezuza.clipsHeader", &view);
  auto* count = findByName<QLabel>("dezuza.clipsHeader.count", &view);
  ASSERT_TRUE(title && count);
  EXPECT_EQ(title->text(), "Clips so far");
  EXPECT_TRUE(count->isVisibleTo(&view));
  EXPECT_EQ(count->text(), "2");
  // The label's own palette is read, not its pixels, so the check is exact and free of font
  // smoothing.
  EXPECT_EQ(count->palette().color(QPalette::WindowText), DezuzaTheme::color(ThemeColor::tertiaryLabel));
  EXPECT_NE(title->palette().color(QPalette::WindowText), count->palette().color(QPalette::WindowText));
  // The gap runs from the title's right edge to the count's left edge. A title at 12 that is 80
  // wide ends at 92, so the count must start at 98.
  EXPECT_EQ(count->x() - (title->x() + title->width()), 6) << "6 points beside the title";
  expectShown(&view, "MomentList.ClipsSoFar");
  f.flow->setPhase(Phase::complete);
  pump(&f.main);
  // The same two labels are read after the run settles: the title takes over the number and the
  // count hides, so the number is not shown twice.
  EXPECT_EQ(title->text(), "2 clips");
  EXPECT_FALSE(count->isVisibleTo(&view));
}

// The retry and re-read strips: each line at most four lines with the whole
// line as its help, and a button with the turning arrow and its help.
TEST(MomentListWidgetTest, TheStripsCutLongLinesAndTheirButtonsSayWhatTheyDo) {
  StripFixture f;
  f.flow->moments.set({sessionClip("Opening")});
  // The clause is repeated twelve times so that the reason cannot fit in four lines at this width.
  // A short reason would leave the cutting untested.
  std::string reason = "The reader stopped";
  for (int clause = 0; clause < 12; ++clause)
    reason += " because the language model answered with nothing it could use";
  const auto failed = reportOf("A.mov", DezuzaSourceReport::State::failed(reason + "."));
  f.flow->sourceReports.set({failed});
  // The entry is keyed by the id of the report made above. The same failed recording therefore
  // appears in both the reports and the enrichment.
  f.flow->enrichment.set(
      {{failed.id, DezuzaSourceEnrichment{DezuzaEnrichmentState::failed(reason + "."), std::nullopt, {}, {}}}});
  // This flag brings up the re-read strip beside the retry strip, so both buttons are there for
  // the loop below.
  f.flow->orderingIsOutdated.set(true);
  f.flow->setPhase(Phase::complete);
  DezuzaMomentListView view(*f.root, {});
  view.resize(340, 600);
  view.show();
  pump(&f.main);
  struct Case {
    const char* button;
    std::string_view help;
  };
  // The expected help comes from the list's own constants, so a change of wording needs no change
  // here; what is tested is that each button carries its own text.
  for (const Case& c : {Case{"dezuza.retryFailedSources", DezuzaMomentList::retryHelp},
                        Case{"dezuza.rereadOutdated", DezuzaMomentList::rereadHelp}}) {
    SCOPED_TRACE(c.button);
    auto* button = findByName<QPushButton>(c.button, &view);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip().toStdString(), c.help);
    EXPECT_EQ(button->property(DezuzaSymbols::symbolProperty).toString().toStdString(), "arrow.clockwise");
    EXPECT_FALSE(button->icon().isNull());
  }
  const auto lines = view.findChildren<DezuzaSelectableClampedLabel*>();
  ASSERT_FALSE(lines.empty());
  for (auto* line : lines) {
    EXPECT_EQ(line->toolTip(), line->fullText());
    // Line breaks are counted and one is added: a text with three breaks has four lines, the most
    // allowed.
    EXPECT_LE(line->text().count(QLatin1Char('\n')) + 1, 4) << line->fullText().toStdString();
    EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "its last line is cut";
  }
  // At least one line must really have been shortened. Otherwise the loop above could pass on
  // short lines alone and prove nothing about the cut.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto* line) { return line->text() != line->fullText(); }))
      << "the long failure is cut";
  expectShown(&view, "MomentList.Strips");

  // A word chosen in a line stays chosen while the list refreshes for a change
  // the strips do not show.
  auto* line = lines.front();
  // The double click lands 12 points in and halfway down, inside the text, where Qt selects the
  // word under the pointer.
  QTest::mouseDClick(line, Qt::LeftButton, Qt::NoModifier, QPoint(12, line->height() / 2));
  pump(&f.main);
  ASSERT_TRUE(line->hasSelectedText()) << "the double click chose no word";
  // Another clip is added, which redraws the list while the retry and re-read strips keep the same
  // content.
  f.flow->moments.set({sessionClip("Opening"), sessionClip("Closing")});
  pump(&f.main);
  const auto after = view.findChildren<DezuzaSelectableClampedLabel*>();
  ASSERT_FALSE(after.empty());
  // Comparing pointers shows that the label is the same object. A rebuilt label with equal text
  // would have lost the selection.
  EXPECT_EQ(after.front(), line) << "the strips were built again though nothing they show changed";
  EXPECT_TRUE(after.front()->hasSelectedText()) << "the refresh dropped the chosen word";
}

TEST(ProgressStripWidgetTest, ARunningStripRefreshesItsElapsedTimeEverySecond) {
  StripFixture f;
  f.flow->pickedRecordingCount.set(3);
  f.flow->analysisFraction.set(0.4);
  f.flow->setPhase(Phase::analyzing);
  DezuzaProgressStripView strip(*f.root);
  strip.resize(320, 160);
  strip.show();
  pump(&f.main);
  EXPECT_EQ(findByName<QLabel>("dezuza.progress.headline", &strip)->text(), "Reading your recordings");
  EXPECT_TRUE(findByName<QProgressBar>("dezuza.progress.bar", &strip)->isVisibleTo(&strip));
  // The bar counts in thousandths, so a fraction of 0.4 stands at 400.
  EXPECT_EQ(findByName<QProgressBar>("dezuza.progress.bar", &strip)->value(), 400);
  EXPECT_FALSE(findByName("dezuza.progress.spend", &strip)->isVisibleTo(&strip));
  auto* elapsed = findByName<QLabel>("dezuza.progress.elapsed", &strip);
  const QString before = elapsed->text();
  EXPECT_TRUE(before.startsWith("Running for ")) << before.toStdString();
  // Sixty-one seconds cross a minute boundary wherever the count began, so the text has to change
  // even if it showed whole minutes.
  f.main.advance(std::chrono::seconds(61));
  pump(&f.main);
  EXPECT_NE(elapsed->text(), before);
  expectShown(&strip, "ProgressStrip.Running");
  // Its activity indicator turns while the run goes.
  QWidget* activity = findByName("dezuza.progress.activity", &strip);
  ASSERT_NE(activity, nullptr);
  EXPECT_TRUE(activity->isVisibleTo(&strip));
  const QImage turning = activity->grab().toImage();
  // A later frame is compared with the first one, and the wait ends at the first difference. The
  // five seconds are only the limit for an indicator that does not move.
  EXPECT_TRUE(pumpUntil([&] { return activity->grab().toImage() != turning; }, std::chrono::seconds(5)))
      << "the activity indicator stands still";

  f.flow->setPhase(Phase::complete);
  pump(&f.main);
  EXPECT_EQ(findByName<QLabel>("dezuza.progress.headline", &strip)->text(), "Done");
  EXPECT_FALSE(findByName<QProgressBar>("dezuza.progress.bar", &strip)->isVisibleTo(&strip));
}

// The window shows a strip in the sidebar and another on the waiting page;
// each follows a session started after it was made, and its status line,
// without being told.
TEST(ProgressStripWidgetTest, AStripFollowsANewSessionAndItsStatusOnItsOwn) {
  StripFixture f;
  // The fixture attaches a session on its own, so it is taken away first. The strip is then built
  // with nothing to follow.
  f.model->flow.set(nullptr);
  DezuzaProgressStripView strip(*f.root);
  strip.resize(420, 160);
  strip.show();
  pump(&f.main);
  auto* headline = findByName<QLabel>("dezuza.progress.headline", &strip);
  EXPECT_EQ(headline->text(), "");

  // The flow is prepared while detached, and the strip meets it already running. It must read the
  // current values on attaching and not wait for the next change.
  f.flow->pickedRecordingCount.set(2);
  f.flow->setPhase(Phase::analyzing);
  f.model->flow.set(f.flow);
  pump(&f.main);
  EXPECT_EQ(headline->text(), "Reading your recordings");
  EXPECT_TRUE(findByName<QLabel>("dezuza.progress.elapsed", &strip)->text().startsWith("Running for "));
  f.flow->statusDetail.set("Transcribing 40%");
  pump(&f.main);
  auto* status = findByName<DezuzaClampedLabel>("dezuza.progress.status", &strip);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), "Transcribing 40%");

  // A long status grows to three lines and is cut there.
  std::string longStatus;
  // Eighty repeats make 800 characters, well beyond three lines at a strip width of 420.
  for (int word = 0; word < 80; ++word) longStatus += "recording ";
  f.flow->statusDetail.set(longStatus);
  pump(&f.main);
  const auto shown = status->shownLines(status->width());
  EXPECT_EQ(shown.size(), 3);
  EXPECT_TRUE(shown.back().endsWith(QChar(0x2026)));
  // The height must be exactly three line spacings: with a spacing of 16 that is 48. More would
  // leave a gap and less would cut the last line.
  EXPECT_EQ(status->height(), 3 * status->fontMetrics().lineSpacing());
}

TEST(SessionDetailsWidgetTest, APopoverListsTheRecordingsAndProblems) {
  StripFixture f;
  f.flow->sourceReports.set({reportOf("Talk.mov", DezuzaSourceReport::State::clipped(2)),
                             reportOf("Other.mov", DezuzaSourceReport::State::failed("The reader stopped."))});
  f.flow->appendProblemNote("One recording could not be read.");
  f.model->flow.set(f.flow);
  int closed = 0;
  // The popover is made without a parent, so the test owns it and deletes it at the end. The
  // callback counts how often it reports being closed.
  auto* popover = new DezuzaSessionDetailsPopover(f.model, [&] { ++closed; });
  popover->show();
  pump(&f.main);
  EXPECT_EQ(popover->objectName(), "dezuza.sessionDetailsPopover");
  EXPECT_EQ(popover->width(), 440);
  EXPECT_LE(popover->height(), 520);
  // The lambda is called on the spot, so the texts are gathered once. Section headings are
  // collected by their own type in addition to the plain labels.
  const auto texts = [&] {
    QStringList shown;
    for (auto* label : popover->findChildren<QLabel*>()) shown << label->text();
    for (auto* section : popover->findChildren<DezuzaSectionLabel*>()) shown << section->text();
    return shown;
  }();
  EXPECT_TRUE(texts.contains("Recordings"));
  EXPECT_TRUE(texts.contains("2 clips"));
  EXPECT_TRUE(texts.contains("The reader stopped."));
  EXPECT_TRUE(texts.contains("Problems"));
  expectShown(popover, "SessionDetails.Popover");
  popover->hide();
  // Checked before the delete, so the one call counted comes from hiding the popover.
  EXPECT_EQ(closed, 1);
  delete popover;
}

// A recording that went missing offers Locate…, each recording gets its
// audio choice row once, and the proposal details stay folded or unfolded
// as the user left them while the reports change.
TEST(SessionDetailsWidgetTest, LocateAudioChoiceRowsAndFoldedProposalDetails) {
  // This test uses the availability rig and not StripFixture, so it has to set up the application
  // and the look itself, in the same order.
  offscreenApplication();
  DezuzaTheme::apply(Appearance::light);
  AvailabilityRig rig;
  const SourceAsset gone = rig.addRecording(rig.recordings() / "Gone.wav");
  rig.model->noteRecordingAvailability({{gone.id, DezuzaRecordingAvailability::missing()}}, *rig.flow);
  rig.addClipAndReport(gone);
  // The reports are copied out, changed and set back, since a change to the copy reaches the flow
  // only through set. The copy is kept for the second change below.
  auto reports = rig.flow->sourceReports.get();
  reports[0].proposalDetails = {"One proposal was too short.", "One proposal repeated another."};
  rig.flow->sourceReports.set(reports);
  ASSERT_TRUE(rig.model->canLocateRecordings());

  std::vector<Uuid> audioRowsMade;
  // The factory notes the id of each recording it is asked about and hangs the row under the given
  // parent, which then owns it. The notes show later whether rows were made again.
  auto* popover = new DezuzaSessionDetailsPopover(rig.model, {}, nullptr, [&](QWidget* parent, const Uuid& video) {
    audioRowsMade.push_back(video);
    auto* row = new QLabel("Audio: camera", parent);
    row->setObjectName("audioChoice");
    return row;
  });
  popover->show();
  pump(&rig.s.main);

  auto* locate = findByName<QPushButton>("dezuza.sessionDetails.locate", popover);
  ASSERT_NE(locate, nullptr);
  EXPECT_EQ(locate->text(), "Locate\u2026");
  EXPECT_EQ(locate->toolTip(), "Choose where Gone.wav is now: the file, or a folder it was copied into.");
  // Only labels that would show are listed, and the lambda runs afresh at each call. Folded
  // details therefore count as absent until they are opened.
  const auto texts = [&] {
    QStringList shown;
    for (auto* label : popover->findChildren<QLabel*>()) {
      if (label->isVisibleTo(popover)) shown << label->text();
    }
    return shown;
  };
  EXPECT_TRUE(texts().contains("Missing"));
  EXPECT_TRUE(texts().contains("Audio: camera"));
  EXPECT_FALSE(texts().contains("One proposal was too short.")) << "folded at first";
  auto* reveal = popover->findChildren<QToolButton*>().front();
  EXPECT_EQ(reveal->toolTip(), "Show Gone.wav in File Manager");

  auto* disclosure = findByName<QToolButton>("dezuza.sessionDetails.proposalDetails", popover);
  ASSERT_NE(disclosure, nullptr);
  EXPECT_EQ(disclosure->text(), "Proposal details");
  disclosure->click();
  // Nothing is pumped between the click and this check, so the unfolding has to happen within the
  // click itself.
  EXPECT_TRUE(texts().contains("One proposal was too short."));
  expectShown(popover, "SessionDetails.LocateAndDetails");

  // The reports change: the details stay unfolded, the audio row is the same.
  reports[0].state = DezuzaSourceReport::State::clipped(2);
  rig.flow->sourceReports.set(reports);
  pump(&rig.s.main);
  EXPECT_TRUE(texts().contains("2 clips"));
  EXPECT_TRUE(texts().contains("One proposal was too short."));
  // The factory was asked once for this recording, although the reports were set again while the
  // popover was open.
  EXPECT_EQ(audioRowsMade, std::vector<Uuid>{gone.id});
  EXPECT_EQ(popover->findChildren<QLabel*>("audioChoice").size(), 1);
  EXPECT_TRUE(texts().contains("Audio: camera")) << "still shown";

  findByName<QPushButton>("dezuza.sessionDetails.locate", popover)->click();
  EXPECT_EQ(rig.panels.size(), 1u) << "Locate asks where to look";
  delete popover;
}

}  // namespace
}  // namespace dedava::dezuza::testing
