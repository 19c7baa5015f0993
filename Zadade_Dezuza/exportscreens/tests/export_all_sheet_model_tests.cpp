// The Export All sheet's state over the real session model in mock mode and
// Export All over a stand-in single-clip run on the manual executor.

#include "clipexport/tests/export_all_rig.h"
#include "exportscreens/dezuza_export_all_sheet_model.h"
#include "testsupport/captured_log.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using Sheet = DezuzaExportAllSheetModel;
using Action = Sheet::Action;
using Style = DezuzaButtonStyle;
using testing::ExportAllRig;
using Stage = DezuzaExportProgress::Stage;

struct SheetRig : ExportAllRig {
  explicit SheetRig(std::size_t clipCount = 4) : ExportAllRig(clipCount) { makeSheet(); }

  void makeSheet() {
    Sheet::Hooks hooks;
    hooks.chooseFolder = [this](const std::optional<fs::path>& startingAt, const std::string& prompt,
                                const std::optional<std::string>&) {
      chooserCalls.emplace_back(startingAt, prompt);
      return chosen;
    };
    hooks.reveal = [this](const std::vector<fs::path>& urls, const std::optional<std::string>&) {
      revealed.push_back(urls);
    };
    hooks.dismiss = [this] { ++dismissals; };
    sheet = std::make_unique<Sheet>(s.model, exportAll, hooks);
    sheet->onChange = [this] { ++changes; };
  }
  std::string remembered() const { return s.settings.string(std::string(Sheet::lastExportFolderKey)).value_or(""); }
  std::vector<std::string> buttonTitles() const {
    std::vector<std::string> titles;
    for (const auto& button : sheet->buttons()) titles.push_back(button.title);
    return titles;
  }
  std::optional<Sheet::Button> button(Action action) const {
    for (const auto& shown : sheet->buttons()) {
      if (shown.action == action) return shown;
    }
    return std::nullopt;
  }

  std::unique_ptr<Sheet> sheet;
  std::optional<fs::path> chosen;
  std::vector<std::pair<std::optional<fs::path>, std::string>> chooserCalls;
  std::vector<std::vector<fs::path>> revealed;
  int dismissals = 0;
  int changes = 0;
};

TEST(ExportAllSheetModel, ConfirmationCountsTheClips) {
  const struct {
    std::size_t clips;
    std::string sentence;
    std::string start;
    std::optional<std::string> warning;
  } cases[] = {
      {1, "Exports the 1 clip in the list into one folder, each with its own trim, captions and export settings.",
       "Export 1 Clip", std::nullopt},
      {3, "Exports all 3 clips in the list into one folder, each with its own trim, captions and export settings.",
       "Export 3 Clips", std::nullopt},
      {0, "Exports all 0 clips in the list into one folder, each with its own trim, captions and export settings.",
       "Export 0 Clips", "There are no clips to export."},
  };
  for (const auto& c : cases) {
    SheetRig rig(c.clips);
    rig.sheet->appeared();
    EXPECT_EQ(rig.sheet->phase(), Sheet::Phase::confirmation);
    EXPECT_EQ(rig.sheet->warningLine(), c.warning.value_or("Choose where to save them first."));
    rig.chosen = rig.s.folder.path() / "Exports";
    rig.sheet->chooseDestination();
    EXPECT_EQ(rig.sheet->confirmationSentence(), c.sentence);
    EXPECT_EQ(rig.buttonTitles(), (std::vector<std::string>{"Cancel", c.start}));
    EXPECT_EQ(rig.button(Action::start)->enabled, !c.warning) << c.start;
    EXPECT_EQ(rig.sheet->warningLine(), c.warning);
    EXPECT_EQ(rig.sheet->outputPromise(), rig.exportAll->exportAllOutputPromise());
  }
}

TEST(ExportAllSheetModel, ChoosingAFolderSetsItAndRemembersIt) {
  SheetRig rig;
  rig.sheet->appeared();
  EXPECT_EQ(rig.sheet->folderText(), "No folder chosen yet");
  EXPECT_EQ(rig.sheet->chooseButtonTitle(), "Choose\u2026");
  EXPECT_FALSE(rig.button(Action::start)->enabled);
  rig.sheet->chooseDestination();  // cancelled
  EXPECT_EQ(rig.sheet->destination(), std::nullopt);
  rig.chosen = rig.s.folder.path() / "Clips Out";
  rig.sheet->chooseDestination();
  EXPECT_EQ(rig.sheet->destination(), rig.chosen);
  EXPECT_EQ(rig.sheet->folderText(), "Clips Out");
  EXPECT_EQ(rig.sheet->chooseButtonTitle(), "Change\u2026");
  EXPECT_EQ(rig.remembered(), rig.chosen->string());
  EXPECT_EQ(rig.chooserCalls.back(),
            (std::pair<std::optional<fs::path>, std::string>{std::nullopt, "Choose Export Folder"}));
  rig.sheet->chooseDestination();
  EXPECT_EQ(rig.chooserCalls.back().first, rig.chosen) << "starts at the folder chosen";
  EXPECT_TRUE(rig.button(Action::start)->enabled);
}

// A settings file that takes no write keeps the folder from being
// remembered beyond this run; the sheet goes on with the chosen folder, the
// folder holds until the program quits, and the log says what was not kept.
TEST(ExportAllSheetModel, AFolderTheSettingsFileCannotRememberIsStillChosenAndSaidToBeForgotten) {
  SheetRig rig;
  std::ofstream(rig.s.settings.file(), std::ios::trunc) << "{";
  rig.sheet->appeared();
  rig.chosen = rig.s.folder.path() / "Clips Out";
  dedava::testing::CapturedLog said;
  rig.sheet->chooseDestination();
  EXPECT_EQ(rig.sheet->destination(), rig.chosen);
  EXPECT_EQ(rig.remembered(), rig.chosen->string()) << "the refused folder does not hold for the run";
  std::ifstream kept(rig.s.settings.file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{") << "the broken settings file was changed";
  const auto lines = said.lines();
  ASSERT_EQ(lines.size(), 1u) << "the folder's refusal was not said";
  EXPECT_TRUE(lines[0].starts_with("ERROR: The export folder could not be remembered: The settings file " +
                                   rig.s.settings.file().string() + " is not valid JSON"))
      << lines[0];
}

TEST(ExportAllSheetModel, TheFolderIsSeededFromTheConfiguredOneBeforeTheRememberedOne) {
  SheetRig rig;
  const fs::path remembered = rig.s.folder.path() / "Remembered";
  fs::create_directories(remembered);
  rig.s.settings.setString(std::string(Sheet::lastExportFolderKey), remembered.string());
  rig.sheet->appeared();
  EXPECT_EQ(rig.sheet->destination(), remembered);

  const fs::path configured = rig.s.folder.path() / "Configured";
  rig.remakeModel([&](DezuzaConfiguration& configuration) { configuration.exportDestinationOverride = configured; });
  rig.makeSheet();
  rig.sheet->appeared();
  EXPECT_EQ(rig.sheet->destination(), configured);

  rig.remakeModel([&](DezuzaConfiguration& configuration) { configuration.exportDestinationOverride.reset(); });
  for (const std::string& path : {std::string(), (rig.s.folder.path() / "Gone").string()}) {
    rig.s.settings.setString(std::string(Sheet::lastExportFolderKey), path);
    rig.makeSheet();
    rig.sheet->appeared();
    EXPECT_EQ(rig.sheet->destination(), std::nullopt) << path;
  }
}

TEST(ExportAllSheetModel, ARefusedStartShowsItsTextAndChangesNothing) {
  SheetRig rig;
  rig.chosen = rig.s.folder.path() / "Exports";
  rig.sheet->chooseDestination();
  rig.s.settings.setString(std::string(Sheet::lastExportFolderKey), "/elsewhere");
  rig.flow->setPhase(DezuzaFlow::Phase::clipping);
  rig.sheet->start();
  EXPECT_EQ(rig.sheet->phase(), Sheet::Phase::confirmation);
  EXPECT_EQ(rig.sheet->startError(), "Export All is available once every clip has been found.");
  rig.flow->setPhase(DezuzaFlow::Phase::complete);
  EXPECT_EQ(rig.sheet->warningLine(), "Export All is available once every clip has been found.") << "kept";
  EXPECT_TRUE(rig.button(Action::start)->enabled) << "follows the live blocked reason";
  EXPECT_EQ(rig.sheet->destination(), rig.chosen);
  EXPECT_EQ(rig.remembered(), "/elsewhere");
  rig.sheet->trigger(Action::start);
  EXPECT_EQ(rig.sheet->startError(), std::nullopt);
  EXPECT_EQ(rig.remembered(), rig.chosen->string());
  EXPECT_EQ(rig.sheet->phase(), Sheet::Phase::running);
}

TEST(ExportAllSheetModel, RunningShowsTheClipItsPlaceAndTheBar) {
  SheetRig rig;
  rig.chosen = rig.s.folder.path() / "Exports";
  rig.sheet->chooseDestination();
  rig.sheet->start();
  // Launched, no clip started yet.
  EXPECT_EQ(rig.sheet->progressLine(), "Exporting 1 of 4");
  EXPECT_EQ(rig.sheet->currentClipLine(), "Stopping\u2026");
  EXPECT_EQ(rig.sheet->stageLine(), std::nullopt);
  rig.runUntilExporting(1);
  rig.progressCallbacks[1]({Stage::rendering, 0.4});
  rig.s.main.runUntilIdle();
  EXPECT_EQ(rig.sheet->progressLine(), "Exporting 2 of 4");
  EXPECT_EQ(rig.sheet->currentClipLine(), "Clip 2");
  EXPECT_DOUBLE_EQ(rig.sheet->barValue(), 1.4);
  EXPECT_DOUBLE_EQ(rig.sheet->barTotal(), 4);
  EXPECT_EQ(rig.sheet->stageLine(), "Rendering the video\u2026");
  EXPECT_EQ(rig.buttonTitles(), std::vector<std::string>{"Cancel"});
  EXPECT_EQ(rig.button(Action::cancelRun)->identifier, "dezuza.exportAll.cancel");
  EXPECT_FALSE(rig.sheet->showsReveal());
  EXPECT_FALSE(rig.sheet->allowsClosing());
  const auto rows = rig.sheet->rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].icon, Sheet::RowIcon::exported);
  EXPECT_EQ(rows[0].detail, "Clip 1.mp4");
  EXPECT_EQ(rows[1].icon, Sheet::RowIcon::exporting);
  EXPECT_EQ(rows[1].detail, std::nullopt);
  EXPECT_EQ(rows[2].iconLabel, "Waiting");
  for (std::size_t index = 0; index < rows.size(); ++index) {
    EXPECT_EQ(rows[index].identifier, "dezuza.exportAll.item." + std::to_string(index + 1));
  }

  // Escape cancels; the sheet stays.
  const int changesBefore = rig.changes;
  rig.sheet->escape();
  EXPECT_EQ(rig.dismissals, 0);
  rig.finishPass();
  EXPECT_GT(rig.changes, changesBefore);
  EXPECT_EQ(rig.sheet->phase(), Sheet::Phase::finished);
  EXPECT_TRUE(rig.sheet->allowsClosing());
  EXPECT_EQ(rig.sheet->rows()[3].detail, "Not exported: cancelled.");
  EXPECT_EQ(rig.sheet->rows()[3].iconLabel, std::nullopt);
}

TEST(ExportAllSheetModel, ARunningRecordWithoutClipsShowsZeroOfZero) {
  SheetRig rig(0);
  auto record = std::make_shared<DezuzaBatchExport>(rig.s.folder.path(), std::vector<DezuzaMoment>{});
  record->isRunning.set(true);
  rig.s.model->batchExport.set(record);
  EXPECT_EQ(rig.sheet->progressLine(), "Exporting 0 of 0");
  EXPECT_DOUBLE_EQ(rig.sheet->barValue(), 0);
  EXPECT_DOUBLE_EQ(rig.sheet->barTotal(), 1);
  record->isRunning.set(false);
}

TEST(ExportAllSheetModel, AfterTheRunTheKeysFollowWhatCanBeRetried) {
  SheetRig rig(3);
  rig.outcomes[rig.id(1)] = [] { throw std::runtime_error("The disk is full."); };
  rig.chosen = rig.s.folder.path() / "Exports";
  rig.sheet->chooseDestination();
  rig.sheet->start();
  rig.finishPass();
  EXPECT_EQ(rig.sheet->summary(), "2 of 3 clips exported \u00B7 1 not exported");
  EXPECT_EQ(rig.sheet->folderLine(), "Saved to Exports");
  EXPECT_TRUE(rig.sheet->offersAnotherFolder());
  EXPECT_EQ(rig.sheet->rows()[1].detail, "The disk is full.");
  const auto buttons = rig.sheet->buttons();
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0], (Sheet::Button{Action::done, "Done", "dezuza.exportAll.done",
                                       Style{Style::Kind::quiet, Style::Size::large}, false, true, true}));
  EXPECT_EQ(buttons[1], (Sheet::Button{Action::retry, "Retry 1 Not Exported", "dezuza.exportAll.retry",
                                       Style{Style::Kind::primary, Style::Size::large}, true, false, true}));

  // Retry in another folder: remembered, the sheet's own folder kept.
  rig.outcomes.clear();
  rig.chosen = rig.s.folder.path() / "Elsewhere";
  rig.sheet->retryInAnotherFolder();
  EXPECT_EQ(rig.chooserCalls.back(),
            (std::pair<std::optional<fs::path>, std::string>{rig.s.folder.path() / "Exports", "Choose Export Folder"}));
  EXPECT_EQ(rig.remembered(), rig.chosen->string());
  EXPECT_EQ(rig.sheet->destination(), rig.s.folder.path() / "Exports");
  EXPECT_EQ(rig.sheet->phase(), Sheet::Phase::running);
  rig.finishPass();
  EXPECT_EQ(rig.sheet->folderLine(), "Saved to Exports and Elsewhere");
  EXPECT_EQ(rig.buttonTitles(), std::vector<std::string>{"Done"});
  EXPECT_TRUE(rig.button(Action::done)->isDefault);
  EXPECT_EQ(rig.button(Action::done)->style, (Style{Style::Kind::primary, Style::Size::large}));

  ASSERT_TRUE(rig.sheet->showsReveal());
  rig.sheet->reveal();
  ASSERT_EQ(rig.revealed.size(), 1u);
  EXPECT_EQ(rig.revealed[0], rig.record()->deliveredMediaURLs());
  rig.sheet->escape();
  EXPECT_EQ(rig.dismissals, 1);
  rig.sheet->disappeared();
  EXPECT_EQ(rig.record(), nullptr) << "a finished run is forgotten";
  EXPECT_EQ(rig.sheet->phase(), Sheet::Phase::confirmation);
}

TEST(ExportAllSheetModel, NothingDeliveredOffersNoReveal) {
  SheetRig rig(2);
  fs::create_directories(rig.s.container / "moment-edits.json");  // unreadable edits: nothing exports
  rig.chosen = rig.s.folder.path() / "Exports";
  rig.sheet->chooseDestination();
  rig.sheet->start();
  rig.finishPass();
  EXPECT_FALSE(rig.sheet->showsReveal());
  EXPECT_EQ(rig.sheet->folderLine(), "Nothing was saved to Exports");
}

TEST(ExportAllSheetModel, GoingAwayDuringARunKeepsTheRecord) {
  SheetRig rig(2);
  rig.chosen = rig.s.folder.path() / "Exports";
  rig.sheet->chooseDestination();
  rig.sheet->start();
  rig.sheet->disappeared();
  EXPECT_NE(rig.record(), nullptr);
  rig.makeSheet();  // presented again
  EXPECT_EQ(rig.sheet->phase(), Sheet::Phase::running);
  rig.finishPass();
}

}  // namespace
}  // namespace dedava::dezuza
