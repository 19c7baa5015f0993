// The Export All sheet offscreen over a session in mock mode and Export All
// over a stand-in single-clip run on the manual executor: its states (their
// pictures kept), its keys and its refusal to close while a run goes.

#include "clipexport/tests/export_all_rig.h"
#include "exportscreens/qt/dezuza_export_all_sheet.h"
#include "exportscreens/qt/dezuza_export_progress_line.h"
#include "exportscreens/qt/dezuza_sheet_escape_catcher.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/ui_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace testing;
using testing::ExportAllRig;
using Stage = DezuzaExportProgress::Stage;
using Kind = DezuzaBatchExport::State::Kind;

// Shows a real sheet over the rig and pumps the executor after each input helper, so the
// assertions that follow see the settled widgets. The hooks write to and read from this struct:
// chosen is the answer to the folder question, and dismissals counts how often the sheet asked to
// be dismissed.
struct SheetRig : ExportAllRig {
  explicit SheetRig(std::size_t clipCount = 4, Appearance appearance = Appearance::light) : ExportAllRig(clipCount) {
    offscreenApplication();
    DezuzaTheme::apply(appearance);
    chosen = s.folder.path() / "Exports";
    DezuzaExportAllSheetModel::Hooks hooks;
    // The hook reads chosen when it is called, so the value in place at the click is the one that
    // counts.
    hooks.chooseFolder = [this](const std::optional<fs::path>&, const std::string&, const std::optional<std::string>&) {
      return chosen;
    };
    hooks.dismiss = [this] { ++dismissals; };
    sheet = std::make_unique<DezuzaExportAllSheet>(s.model, exportAll, hooks);
    sheet->show();
    settle();
  }
  // Members are destroyed in reverse order of declaration, so without this reset chosen would be
  // gone while the sheet, whose hooks refer to it, was still alive.
  ~SheetRig() { sheet.reset(); }

  void settle() { pump(&s.main); }
  template <class Widget = QWidget>
  Widget* find(const QString& name) const {
    return findByName<Widget>(name, sheet.get());
  }
  // A missing label gives a marker text instead of a null dereference, so a comparison fails with
  // a readable message.
  QString textOf(const QString& name) const {
    auto* shown = find<QLabel>(name);
    return shown ? shown->text() : QStringLiteral("<none>");
  }
  // The fatal assertion leaves only this helper, and the calling test goes on. QPushButton::click
  // does nothing on a disabled button, so a click meant to have an effect needs the button enabled
  // first.
  void click(const QString& name) {
    auto* button = find<QPushButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    button->click();
    settle();
  }
  // The key goes to the sheet itself and not to a focused child, so it tests the sheet's own
  // handling of Return and Escape.
  void key(Qt::Key pressed) {
    QTest::keyClick(sheet.get(), pressed);
    settle();
  }
  void runPass() {
    finishPass();
    settle();
  }

  std::unique_ptr<DezuzaExportAllSheet> sheet;
  std::optional<fs::path> chosen;
  int dismissals = 0;
};

// Follows the confirmation from no folder to a chosen one: the warning goes away, the folder is
// shown by its last path component, and Start becomes enabled, which Return then relies on.
TEST(ExportAllSheet, ConfirmationNamesTheClipCountAndStartsOnReturn) {
  SheetRig rig(3);
  auto* start = rig.find<QPushButton>("dezuza.exportAll.start");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->text(), "Export 3 Clips");
  EXPECT_FALSE(start->isEnabled()) << "no folder yet";
  EXPECT_EQ(rig.textOf("dezuza.exportAll.warning"), "Choose where to save them first.");
  EXPECT_EQ(rig.textOf("dezuza.exportAll.destination"), "No folder chosen yet");
  rig.click("dezuza.exportAll.chooseDestination");
  EXPECT_EQ(rig.textOf("dezuza.exportAll.destination"), "Exports");
  EXPECT_EQ(rig.find("dezuza.exportAll.warning"), nullptr);
  EXPECT_EQ(rig.find<QPushButton>("dezuza.exportAll.chooseDestination")->text(), "Change\u2026");
  EXPECT_TRUE(rig.find<QPushButton>("dezuza.exportAll.start")->isEnabled());
  EXPECT_EQ(rig.sheet->width(), DezuzaExportAllSheet::sheetWidth);
  expectShown(rig.sheet.get(), "ExportAllSheet.Confirmation");
  rig.key(Qt::Key_Return);
  EXPECT_EQ(rig.sheet->sheetModel().phase(), DezuzaExportAllSheetModel::Phase::running);
}

TEST(ExportAllSheet, NoClipsGiveADisabledStartWithTheReason) {
  SheetRig rig(0);
  // Choosing a folder first rules out the missing folder as the reason, so the disabled button and
  // its text come from the empty clip list.
  rig.click("dezuza.exportAll.chooseDestination");
  auto* start = rig.find<QPushButton>("dezuza.exportAll.start");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->text(), "Export 0 Clips");
  EXPECT_FALSE(start->isEnabled());
  EXPECT_EQ(rig.textOf("dezuza.exportAll.warning"), "There are no clips to export.");
  rig.key(Qt::Key_Escape);
  EXPECT_EQ(rig.dismissals, 1) << "Escape before a run closes the sheet";
}

TEST(ExportAllSheet, ARefusedStartShowsItsTextInTheWarningLine) {
  SheetRig rig(2);
  rig.click("dezuza.exportAll.chooseDestination");
  // The flow is in clipping just for the start call, so that the model refuses it. Going back to
  // complete before settling shows that the refusal's text stays on the sheet while Start is
  // enabled again.
  rig.flow->setPhase(DezuzaFlow::Phase::clipping);
  rig.sheet->sheetModel().start();
  rig.flow->setPhase(DezuzaFlow::Phase::complete);
  rig.settle();
  EXPECT_EQ(rig.textOf("dezuza.exportAll.warning"), "Export All is available once every clip has been found.");
  EXPECT_TRUE(rig.find<QPushButton>("dezuza.exportAll.start")->isEnabled());
}

TEST(ExportAllSheet, ARunShowsItsPlaceOverTheBarAndEscapeCancelsIt) {
  SheetRig rig(4);
  rig.click("dezuza.exportAll.chooseDestination");
  rig.click("dezuza.exportAll.start");
  EXPECT_EQ(rig.textOf("dezuza.exportAll.currentClip"), "Clip 1");
  EXPECT_EQ(rig.textOf("dezuza.exportAll.progress"), "Exporting 1 of 4");
  // The rig counts clips from 0 and the sheet from 1, so index 1 is the clip shown as Clip 2 and
  // as 2 of 4.
  rig.runUntilExporting(1);
  rig.progressCallbacks[1]({Stage::rendering, 0.4});
  rig.settle();
  EXPECT_EQ(rig.textOf("dezuza.exportAll.progress"), "Exporting 2 of 4");
  EXPECT_EQ(rig.find<QLabel>("dezuza.exportAll.currentClip")->accessibleName(), "Clip 2");
  auto* bar = rig.find<DezuzaExportProgressBar>("dezuza.exportAll.bar");
  ASSERT_NE(bar, nullptr);
  // One finished clip plus 0.4 of the second makes 1.4, and 1.4 / 4 fills 0.35 of the bar.
  EXPECT_DOUBLE_EQ(bar->fraction(), 1.4 / 4) << "1.4 of 4 clips";
  EXPECT_EQ(rig.textOf("dezuza.exportAll.stage"), "Rendering the video\u2026");
  // Four rows, three dividers between them.
  for (int number = 1; number <= 4; ++number) {
    EXPECT_NE(rig.find(QStringLiteral("dezuza.exportAll.item.%1").arg(number)), nullptr) << number;
  }
  EXPECT_EQ(rig.find(QStringLiteral("dezuza.exportAll.item.5")), nullptr);
  EXPECT_EQ(rig.sheet->findChildren<QWidget*>("divider").size(), 3);
  EXPECT_EQ(rig.find("dezuza.exportAll.reveal"), nullptr) << "no file manager while running";
  expectShown(rig.sheet.get(), "ExportAllSheet.Running");

  // Closing is refused; Escape cancels and the sheet stays.
  rig.sheet->close();
  rig.settle();
  EXPECT_TRUE(rig.sheet->isVisible());
  rig.key(Qt::Key_Escape);
  EXPECT_TRUE(rig.sheet->isVisible());
  EXPECT_EQ(rig.dismissals, 0);
  EXPECT_TRUE(rig.record()->task->isCancelled());
  // Escape marks the task cancelled at once, and this pass lets the run wind up. The first clip,
  // already finished, keeps its result; the one under way and the two still waiting end as
  // cancelled.
  rig.runPass();
  EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::exported, Kind::cancelled, Kind::cancelled, Kind::cancelled}));
}

TEST(ExportAllSheet, AfterARunWithSomethingToRetryReturnRetriesAndEscapeIsDone) {
  SheetRig rig(4);
  // Outcomes are keyed by clip ID, and clips without an entry succeed. Index 2 is the third clip,
  // so 4 - 1 = 3 are exported.
  rig.outcomes[rig.id(2)] = [] { throw std::runtime_error("The disk is full."); };
  rig.click("dezuza.exportAll.chooseDestination");
  rig.click("dezuza.exportAll.start");
  rig.runPass();
  EXPECT_EQ(rig.textOf("dezuza.exportAll.summary"), "3 of 4 clips exported \u00B7 1 not exported");
  EXPECT_EQ(rig.textOf("dezuza.exportAll.folderLine"), "Saved to Exports");
  EXPECT_NE(rig.find("dezuza.exportAll.retryElsewhere"), nullptr);
  EXPECT_NE(rig.find("dezuza.exportAll.reveal"), nullptr);
  EXPECT_EQ(rig.find<QPushButton>("dezuza.exportAll.retry")->text(), "Retry 1 Not Exported");
  expectShown(rig.sheet.get(), "ExportAllSheet.FinishedWithRetry");
  // Without this the third clip would fail again on the retry.
  rig.outcomes.clear();
  rig.key(Qt::Key_Return);
  // The retry run holds just the failed clip, yet the summary after it counts all 4, the three
  // from the first run included.
  EXPECT_EQ(rig.record()->runMomentIDs.get(), std::vector<Uuid>{rig.id(2)}) << "Return retried";
  rig.runPass();
  EXPECT_EQ(rig.textOf("dezuza.exportAll.summary"), "All 4 clips exported");
  EXPECT_EQ(rig.find("dezuza.exportAll.retry"), nullptr);
  expectShown(rig.sheet.get(), "ExportAllSheet.FinishedAll");
  rig.key(Qt::Key_Return);
  EXPECT_EQ(rig.dismissals, 1) << "with nothing to retry, Return is Done";
}

// With a retry on offer, Return and Escape part ways: Return would start another run, while Escape
// dismisses the sheet and leaves the failed clip as it is.
TEST(ExportAllSheet, EscapeAfterARunWithSomethingToRetryIsDone) {
  SheetRig rig(2);
  rig.outcomes[rig.id(0)] = [] { throw std::runtime_error("The disk is full."); };
  rig.click("dezuza.exportAll.chooseDestination");
  rig.click("dezuza.exportAll.start");
  rig.runPass();
  rig.key(Qt::Key_Escape);
  EXPECT_EQ(rig.dismissals, 1);
  EXPECT_FALSE(rig.sheet->isVisible());
  EXPECT_EQ(rig.record(), nullptr) << "hiding forgot the finished run";
}

// The sheet's Escape goes through the sheets' catcher, one while the sheet
// lives: it closes the sheet before a run, and nothing else sees it.
TEST(ExportAllSheet, ItsEscapeGoesThroughTheSheetsCatcher) {
  // The count covers the whole application, so it is compared with a starting value and not with
  // 1.
  const int before = DezuzaSheetEscapeCatcher::installedCount();
  {
    // The inner scope destroys the rig, and the sheet with it, before the last count is read.
    SheetRig rig(2);
    EXPECT_EQ(DezuzaSheetEscapeCatcher::installedCount(), before + 1);
    rig.key(Qt::Key_Escape);
    EXPECT_EQ(rig.dismissals, 1);
  }
  EXPECT_EQ(DezuzaSheetEscapeCatcher::installedCount(), before) << "the catcher goes with the sheet";
}

// Every state legible in the dark appearance too.
TEST(ExportAllSheet, DrawsInTheDarkAppearance) {
  SheetRig rig(3, Appearance::dark);
  // The two failures differ: clip 0 is exported but not recorded, and clip 1 is not exported at
  // all. The summary therefore says 2 of 3 exported, while the retry button counts both failures,
  // 1 + 1 = 2.
  rig.outcomes[rig.id(0)] = [&] { throw rig.ledgerFailure(0); };
  rig.outcomes[rig.id(1)] = [] { throw std::runtime_error("The disk is full."); };
  rig.click("dezuza.exportAll.chooseDestination");
  rig.flow->setPhase(DezuzaFlow::Phase::clipping);
  rig.sheet->sheetModel().start();  // refused: the warning line shows
  rig.flow->setPhase(DezuzaFlow::Phase::complete);
  rig.settle();
  expectShown(rig.sheet.get(), "ExportAllSheet.ConfirmationDark");
  rig.click("dezuza.exportAll.start");
  rig.runPass();
  EXPECT_EQ(rig.textOf("dezuza.exportAll.summary"),
            "2 of 3 clips exported \u00B7 1 not recorded in the Library \u00B7 1 not exported");
  EXPECT_EQ(rig.find<QPushButton>("dezuza.exportAll.retry")->text(), "Retry 2");
  expectShown(rig.sheet.get(), "ExportAllSheet.FinishedDark");
  // The theme outlives the rig, so light is put back for later tests that do not set an appearance
  // themselves.
  DezuzaTheme::apply(Appearance::light);
}

}  // namespace
}  // namespace dedava::dezuza
