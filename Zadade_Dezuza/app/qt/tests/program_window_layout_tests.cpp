// The program's own window maximised on screens of 1600 × 1000 and of
// 1280 × 720 (one suite each: a suite's process has one X server), used as a
// person uses it, each widget compared on the screen's picture with its own
// size hint: the Precise Timing popover stays whole on the screen, also with
// its keyboard shortcuts unfolded; a refused time shows under its field,
// which keeps its height; the caption word popover shows the refusal of a
// word of punctuation whole and wrapped; Export All's list of clips is as
// high as its rows after Retry Library Recording shortens them; and with the
// session's problems unfolded the clip rows are as wide as the list beside
// its scroll bar, with no horizontal scroll bar.
// On 1280 × 720 the window, maximised with a clip open or first shown
// larger than the screen, lies whole on it: what its content asks for (740
// points, with the toolbar and menu bar on top) is cut to the screen's room.
// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "app/qt/tests/program_window_checks.h"

#include "library/dezuza_export_ledger.h"
#include "testsupport/caption_fonts.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace dedava::dezuza::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The field's text chosen and typed over, as a person does with the keys.
::testing::AssertionResult typeOver(QLineEdit* field, const QString& text) {
  if (auto clicked = clickAt(field); !clicked) return clicked;
  if (auto chosen = pressKey(Qt::Key_A, Qt::ControlModifier); !chosen) return chosen;
  return typeText(text);
}

// Precise Timing… clicked in the clip screen: its popover once shown.
QWidget* openPreciseTiming(ProgramWindow& w) {
  EXPECT_TRUE(clickOn(QStringLiteral("dezuza.detail.adjustClip"), w.window()));
  QWidget* popover = waitForShown(QStringLiteral("dezuza.detail.preciseTiming"));
  EXPECT_NE(popover, nullptr) << "Precise Timing… opened no popover";
  pump();
  return popover;
}

// Its popover whole on the screen as it opens and once its keyboard
// shortcuts are unfolded (the longest it gets), every text in it whole.
void preciseTimingStaysOnTheScreen(QSize size) {
  ProgramWindow w({size, true});
  ASSERT_TRUE(w.openFirstClip(ProgramWindow::toneRecording(1100)));
  QWidget* popover = openPreciseTiming(w);
  ASSERT_NE(popover, nullptr);
  keptScreen(QStringLiteral("PreciseTiming.Opened"), size);
  EXPECT_TRUE(wholeOnTheScreen(popover));
  expectTextsWhole(popover);

  auto* shortcuts = findByName<QToolButton>(QStringLiteral("Keyboard shortcuts"), popover);
  ASSERT_NE(shortcuts, nullptr);
  ASSERT_TRUE(clickAt(shortcuts));
  QWidget* lastShortcut = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    for (auto* label : popover->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text() == QStringLiteral("Play / pause")) lastShortcut = label;
    }
    return lastShortcut != nullptr;
  })) << "the shortcuts did not unfold";
  pump();
  keptScreen(QStringLiteral("PreciseTiming.Shortcuts"), size);
  EXPECT_TRUE(wholeOnTheScreen(popover));
  expectTextsWhole(popover);
  // What the last row shows lies on the screen, where a click on Done still lands.
  EXPECT_TRUE(
      popover->screen()->geometry().contains(QRect(lastShortcut->mapToGlobal(QPoint(0, 0)), lastShortcut->size())));
  QWidget* done = findByName(QStringLiteral("dezuza.timing.done"), popover);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(widgetUnder(done), done);
}

// Typed into "Clip starts at" and Return on the first opening of the
// popover: the refusal shows whole under the field, which keeps its height
// and still takes the next click.
void aRefusalSitsUnderItsField(QSize size) {
  ProgramWindow w({size, true});
  ASSERT_TRUE(w.openFirstClip(ProgramWindow::toneRecording(1210)));
  QWidget* popover = openPreciseTiming(w);
  ASSERT_NE(popover, nullptr);
  auto* field = findByName<QLineEdit>(QStringLiteral("Clip starts at time"), popover);
  ASSERT_NE(field, nullptr);
  const struct {
    const char* typed;
    const char* refusal;
  } cases[] = {
      {"1:75", "\u201C1:75\u201D isn\u2019t a time. Type one like 1:23.4."},
      {"59:00", nullptr},  // the range's refusal: a time past the clip's end
  };
  for (const auto& typed : cases) {
    SCOPED_TRACE(typed.typed);
    ASSERT_TRUE(typeOver(field, QString::fromUtf8(typed.typed)));
    ASSERT_TRUE(pressKey(Qt::Key_Return));
    QLabel* refusal = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      for (auto* label : field->parentWidget()->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) refusal = label;
      }
      return refusal != nullptr;
    })) << "no refusal showed";
    pump();
    keptScreen(QStringLiteral("PreciseTiming.Refused.%1").arg(&typed - cases), size);
    if (typed.refusal) {
      EXPECT_EQ(refusal->text().toStdString(), typed.refusal);
    } else {
      EXPECT_TRUE(refusal->text().startsWith(QStringLiteral("Type a time between "))) << refusal->text().toStdString();
    }
    EXPECT_TRUE(asHighAsItAsks(field));
    EXPECT_TRUE(asHighAsItAsks(refusal));
    EXPECT_GE(refusal->mapTo(popover, QPoint(0, 0)).y(), field->mapTo(popover, QPoint(0, field->height())).y())
        << "the refusal is not under its field";
    EXPECT_TRUE(wholeOnTheScreen(popover));
    expectTextsWhole(popover);
    EXPECT_EQ(widgetUnder(field), field) << "a click meant for the field lands elsewhere";
  }
}

// A word of the clip typed over with "!!!" in the caption word popover: the
// refusal shows whole, wrapped at the popover's 180 points, and the popover
// lies on the screen.
void aCaptionWordRefusalShowsWhole(QSize size) {
  ProgramWindow w({size, true});
  ASSERT_TRUE(w.openFirstClip(ProgramWindow::toneRecording(1320)));
  QWidget* chip = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    const auto chips = findAllByName(QStringLiteral("dezuza.captionEditor.chip"), w.window());
    chip = chips.isEmpty() ? nullptr : chips.front();
    return chip && chip->isVisible();
  })) << "the caption words never showed";
  // The inspector scrolled with the wheel until the word shows whole, on the
  // screen and inside the inspector's scrolled view.
  QWidget* inspector = findByName(QStringLiteral("dezuza.momentInspector"), w.window());
  ASSERT_NE(inspector, nullptr);
  const QRect screen = w.window()->screen()->geometry();
  const auto shownPart = [&] {
    QRect part = screenRectangle(chip).intersected(screen);
    for (const QWidget* holder = chip->parentWidget(); holder; holder = holder->parentWidget()) {
      part = part.intersected(screenRectangle(holder));
    }
    return part;
  };
  for (int turn = 0; turn < 20 && shownPart().height() < chip->height(); ++turn) {
    wheelOn(inspector, 3, QPointF(inspector->width() / 2.0, inspector->height() / 2.0));
    pump();
  }
  const QRect onScreen = shownPart();
  ASSERT_GE(onScreen.height(), 3) << "the first word never came onto the screen";
  ASSERT_TRUE(clickAt(chip, chip->mapFromGlobal(onScreen.center())));
  QWidget* popover = waitForShown(QStringLiteral("dezuza.captionEditor.popover"));
  ASSERT_NE(popover, nullptr) << "a click on the word opened no popover";
  auto* field = findByName<QLineEdit>(QStringLiteral("dezuza.captionEditor.field"), popover);
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(typeOver(field, QStringLiteral("!!!")));
  auto* refusal = findByName<QLabel>(QStringLiteral("dezuza.captionEditor.refusal"), popover);
  ASSERT_NE(refusal, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return refusal->isVisible(); })) << "no refusal showed";
  pump();
  keptScreen(QStringLiteral("CaptionWord.Refused"), size);
  EXPECT_TRUE(refusal->text().startsWith(QStringLiteral("Burned captions leave out punctuation on its own.")))
      << refusal->text().toStdString();
  EXPECT_EQ(refusal->width(), 180);
  EXPECT_GT(refusal->heightForWidth(180), refusal->fontMetrics().height()) << "the refusal does not wrap";
  EXPECT_TRUE(asHighAsItAsks(refusal));
  EXPECT_TRUE(asHighAsItAsks(field));
  EXPECT_TRUE(wholeOnTheScreen(popover));
  EXPECT_TRUE(pressKey(Qt::Key_Escape));
  pump();
}

// Export All with the session's export history damaged, so that no clip is
// recorded in the Library; the history removed by hand and Retry Library
// Recording: the rows lose their long line, and the list and the sheet are
// as high as what they show, on the screen.
void exportAllListFollowsItsRows(QSize size) {
  addCaptionFonts();
  ProgramWindow w({size, true});
  ASSERT_TRUE(w.finishSession({ProgramWindow::toneRecording(1430)}));
  const auto package = w.model().flow.get()->packageURL.get();
  ASSERT_TRUE(package.has_value());
  const fs::path history = DezuzaExportLedger::url(package->parent_path());
  LibraryFixture::writeFile(history, "{");
  const fs::path exports = fs::path(std::getenv("HOME")) / QString("Exports %1").arg(size.width()).toStdString();
  fs::remove_all(exports);
  fs::create_directories(exports);

  ASSERT_TRUE(clickOn(QStringLiteral("dezuza.exportAll"), w.window()));
  QWidget* sheet = waitForShown(QStringLiteral("dezuza.exportAll.sheet"));
  ASSERT_NE(sheet, nullptr);
  bool answered = false;
  answerNextFilePanel(
      [&](QFileDialog* panel) { EXPECT_TRUE(typeIntoPanel(panel, QString::fromStdString(exports.string()))); },
      &answered, withinTestTime(60s));
  ASSERT_TRUE(clickOn(QStringLiteral("dezuza.exportAll.chooseDestination"), sheet));
  pump();
  ASSERT_TRUE(answered) << "Choose… opened no folder panel";
  QAbstractButton* start = enabledButton(sheet, QStringLiteral("dezuza.exportAll.start"), 10s);
  ASSERT_NE(start, nullptr) << "Start never took the chosen folder";
  ASSERT_TRUE(clickAt(start));
  QAbstractButton* retry = enabledButton(sheet, QStringLiteral("dezuza.exportAll.retry"), withinTestTime(300s));
  ASSERT_NE(retry, nullptr) << "the run offered no retry";
  ASSERT_EQ(retry->text().toStdString(), "Retry Library Recording");
  auto* results = findByName<QScrollArea>(QStringLiteral("dezuza.exportAll.results"), sheet);
  ASSERT_NE(results, nullptr);
  // The list's surface, around the scrolled rows.
  QWidget* list = results->parentWidget();
  const auto expectFitted = [&](const char* when) {
    SCOPED_TRACE(when);
    pump();
    const int rows = results->widget()->layout()->totalHeightForWidth(results->viewport()->width());
    EXPECT_EQ(results->height(), std::min(rows, 280)) << "the rows ask for " << rows;
    EXPECT_EQ(list->height(), results->height()) << "an empty band around the rows";
    EXPECT_EQ(sheet->height(), sheet->layout()->totalHeightForWidth(sheet->width()));
    EXPECT_TRUE(wholeOnTheScreen(sheet));
    expectTextsWhole(sheet);
  };
  keptScreen(QStringLiteral("ExportAll.NotRecorded"), size);
  expectFitted("not recorded");
  const int before = results->height();

  fs::remove(history);
  ASSERT_TRUE(clickAt(retry));
  ASSERT_TRUE(pumpUntil([&] { return exportAllEndedWithNothingToRetry(w, sheet); }, withinTestTime(120s)))
      << "the retry did not record the clips";
  pump();
  keptScreen(QStringLiteral("ExportAll.Recorded"), size);
  expectFitted("recorded");
  EXPECT_LT(results->height(), before) << "the rows kept their long lines";
  EXPECT_TRUE(pressKey(Qt::Key_Escape));
  pump();
}

// Recordings enough for the list to show every clip with the problems
// folded, and to scroll with them unfolded, on a screen of this size.
int recordingsFor(QSize size) { return size.height() >= 1000 ? 5 : 3; }

// One of the session's recordings gone from its folder: "1 problem reported
// for this session" unfolded, the clip list scrolls, and its rows are as
// wide as the list beside the scroll bar, with no horizontal scroll bar;
// folded again, the same.
void clipRowsFitBesideTheScrollBar(QSize size) {
  ProgramWindow w({size, true});
  const fs::path folder = fs::path(std::getenv("HOME")) / QString("Problems %1").arg(size.width()).toStdString();
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<fs::path> recordings;
  for (int index = 0; index < recordingsFor(size); ++index) {
    recordings.push_back(folder / ("Talk " + std::to_string(index + 1) + ".mp4"));
    fs::copy_file(ProgramWindow::toneRecording(1540 + 110 * index), recordings.back());
  }
  ASSERT_TRUE(w.finishSession(recordings));
  DezuzaMomentListView* list = w.clipList();
  QListView* rows = list->listView();
  const auto expectRowsFit = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_FALSE(rows->horizontalScrollBar()->isVisible()) << "a horizontal scroll bar shows";
    const int width = rows->viewport()->width();
    for (int rank = 1; rank <= static_cast<int>(recordings.size()) * 2; ++rank) {
      const QRect row = list->rowRect(rank);
      EXPECT_LE(row.right(), width - 1) << "row " << rank << " is " << row.width() << " wide in a list of " << width;
    }
  };
  ASSERT_FALSE(rows->verticalScrollBar()->isVisible()) << "the list scrolls before the problems unfold";
  expectRowsFit("before");

  fs::remove(recordings.front());
  QWidget* problems = nullptr;
  ASSERT_TRUE(pumpUntil(
      [&] {
        problems = shownByName(QStringLiteral("dezuza.flowProblems"), w.window());
        return problems != nullptr;
      },
      withinTestTime(30s)))
      << "the missing recording was never reported";
  EXPECT_EQ(static_cast<QToolButton*>(problems)->text().toStdString(), "1 problem reported for this session");
  ASSERT_TRUE(clickAt(problems));
  ASSERT_TRUE(pumpUntil([&] { return shownByName(QStringLiteral("dezuza.flowProblems.lines"), w.window()); }));
  pump();
  keptScreen(QStringLiteral("ClipList.ProblemsUnfolded"), size);
  ASSERT_TRUE(rows->verticalScrollBar()->isVisible()) << "the unfolded problems left the list room for every row";
  expectRowsFit("unfolded");

  ASSERT_TRUE(clickAt(shownByName(QStringLiteral("dezuza.flowProblems"), w.window())));
  pump();
  keptScreen(QStringLiteral("ClipList.ProblemsFolded"), size);
  expectRowsFit("folded");
}

// The window maximised with a clip open (the clip screen asks for 740
// points under the menu bar and the toolbar) lies whole on the screen, its
// transcript down to its foot with it, where a click lands on it.
void theClipScreenStaysOnTheScreen(QSize size) {
  ProgramWindow w({size, true});
  ASSERT_TRUE(w.openFirstClip(ProgramWindow::toneRecording(1320)));
  keptScreen(QStringLiteral("ClipScreen.Maximised"), size);
  EXPECT_TRUE(wholeOnTheScreen(w.window()));
  QWidget* transcript = findByName(QStringLiteral("dezuza.transcript.pane"), w.window());
  ASSERT_NE(transcript, nullptr);
  const QRect shownAt(transcript->mapToGlobal(QPoint(0, 0)), transcript->size());
  EXPECT_TRUE(w.window()->screen()->geometry().contains(shownAt))
      << "the transcript lies " << shown(shownAt) << ", past the screen";
  // Its lowest points take the click meant for them.
  QWidget* under = widgetUnder(transcript, QPointF(transcript->width() / 2.0, transcript->height() - 4.0));
  EXPECT_TRUE(under == transcript || transcript->isAncestorOf(under)) << "the transcript's foot is covered";
}

// A window asked to be larger than its screen before it first shows (here
// 1280 x 860) shows within the screen's room.
void aFirstSizeFitsTheScreen(QSize size) {
  ProgramWindow w({size, false});
  ASSERT_TRUE(pumpUntil([&] { return w.libraryScreen() && w.libraryScreen()->isVisible(); }, withinTestTime(60s)));
  pump();
  keptScreen(QStringLiteral("Library.FirstSize"), size);
  EXPECT_TRUE(wholeOnTheScreen(w.window()));
}

TEST(ProgramWindowAt1600x1000, PreciseTimingStaysOnTheScreenWithItsShortcutsUnfolded) {
  preciseTimingStaysOnTheScreen({1600, 1000});
}
TEST(ProgramWindowAt1600x1000, ARefusedTimeShowsUnderItsFieldWhole) { aRefusalSitsUnderItsField({1600, 1000}); }
TEST(ProgramWindowAt1600x1000, ACaptionWordRefusalShowsWholeAndWrapped) { aCaptionWordRefusalShowsWhole({1600, 1000}); }
TEST(ProgramWindowAt1600x1000, ExportAllsListIsAsHighAsItsRowsAfterARetry) {
  exportAllListFollowsItsRows({1600, 1000});
}
TEST(ProgramWindowAt1600x1000, TheClipScreenMaximisedLiesWholeOnTheScreen) {
  theClipScreenStaysOnTheScreen({1600, 1000});
}
TEST(ProgramWindowAt1600x1000, ClipRowsFitBesideTheScrollBarWithTheProblemsUnfolded) {
  clipRowsFitBesideTheScrollBar({1600, 1000});
}

TEST(ProgramWindowAt1280x720, PreciseTimingStaysOnTheScreenWithItsShortcutsUnfolded) {
  preciseTimingStaysOnTheScreen({1280, 720});
}
TEST(ProgramWindowAt1280x720, ARefusedTimeShowsUnderItsFieldWhole) { aRefusalSitsUnderItsField({1280, 720}); }
TEST(ProgramWindowAt1280x720, ACaptionWordRefusalShowsWholeAndWrapped) { aCaptionWordRefusalShowsWhole({1280, 720}); }
TEST(ProgramWindowAt1280x720, ExportAllsListIsAsHighAsItsRowsAfterARetry) { exportAllListFollowsItsRows({1280, 720}); }
TEST(ProgramWindowAt1280x720, TheClipScreenMaximisedLiesWholeOnTheScreen) {
  theClipScreenStaysOnTheScreen({1280, 720});
}
TEST(ProgramWindowAt1280x720, AFirstSizeLargerThanTheScreenShowsWithinIt) { aFirstSizeFitsTheScreen({1280, 720}); }
TEST(ProgramWindowAt1280x720, ClipRowsFitBesideTheScrollBarWithTheProblemsUnfolded) {
  clipRowsFitBesideTheScrollBar({1280, 720});
}

}  // namespace
}  // namespace dedava::dezuza::testing
