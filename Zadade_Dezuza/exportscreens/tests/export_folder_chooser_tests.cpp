// The export folder chooser: which folder a screen starts with (on real
// folders, with the read-only answer injected, since the tests may run as
// root), where the panel opens, and that choosing or cancelling writes
// nothing.
#include "exportscreens/dezuza_export_folder_chooser.h"

#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;

// These tests run the chooser on real folders with a panel that records how it was opened and
// returns a preset answer. The fixture's chooser() makes a new chooser for each call, so calls
// share the fixture's panel and settings rather than one chooser object. The seeding test passes
// its inputs straight to a static function, while the other two go through the settings entry and
// read back what the panel was handed. The answer has to be set before the call, because the panel
// returns it at once.
class FakePanel : public DezuzaExportFolderChooser::Panel {
 public:
  std::optional<fs::path> chooseDirectory(const std::optional<fs::path>& directory, const std::string& prompt,
                                          const std::optional<std::string>& message) override {
    opened.push_back({directory, prompt, message});
    return answer;
  }
  struct Opening {
    std::optional<fs::path> directory;
    std::string prompt;
    std::optional<std::string> message;
  };
  std::vector<Opening> opened;
  // Empty stands for a cancelled panel. That is also the starting state, so a test that only looks
  // at where the panel opened can leave it alone.
  std::optional<fs::path> answer;
};

class ExportFolderChooserTest : public ::testing::Test {
 protected:
  ExportFolderChooserTest() {
    fs::create_directories(writable);
    fs::create_directories(readOnly);
    std::ofstream(file) << "not a folder";
  }
  DezuzaExportFolderChooser::FileSystem fileSystem() {
    auto real = DezuzaExportFolderChooser::FileSystem::real();
    // The real functions are captured by value because the local copy is gone once this returns.
    // The comparison is on the path's text, so just this spelling of the locked folder counts as
    // read-only.
    return {real.isDirectory, [this, real](const fs::path& path) { return path != readOnly && real.isWritable(path); }};
  }
  DezuzaExportFolderChooser chooser() { return {panel, settings, fileSystem()}; }

  // Declared first because the paths and the settings below are built from it, and members are
  // initialised in declaration order.
  dedava::testing::ScratchFolder scratch{"export-folder"};
  fs::path writable = scratch.path() / "Clips";
  fs::path readOnly = scratch.path() / "Locked";
  fs::path file = scratch.path() / "notes.txt";
  SettingsStore settings{scratch.path() / "settings" / "settings.json"};
  std::shared_ptr<FakePanel> panel = std::make_shared<FakePanel>();
};

TEST_F(ExportFolderChooserTest, SeedingTakesTheConfiguredFolderAsItIsElseOnlyAWritableRememberedFolder) {
  const fs::path missing = scratch.path() / "gone";
  struct Case {
    std::optional<fs::path> configured;
    std::string lastPath;
    std::optional<fs::path> expected;
  };
  // The first row also has a usable remembered folder, so it shows that the configured one wins.
  // The notes.txt row names something that exists, so a check for existence alone would let it
  // through.
  const std::vector<Case> cases{
      {missing, writable.string(), missing},  // configured, kept even when missing
      {readOnly, "", readOnly},               // configured, kept even when read-only
      {std::nullopt, writable.string(), writable},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, missing.string(), std::nullopt},
      {std::nullopt, file.string(), std::nullopt},
      {std::nullopt, readOnly.string(), std::nullopt},
  };
  for (const auto& one : cases) {
    EXPECT_EQ(DezuzaExportFolderChooser::seededDestination(one.configured, one.lastPath, fileSystem()), one.expected)
        << "configured " << one.configured.value_or("none") << ", remembered \"" << one.lastPath << "\"";
  }
}

TEST_F(ExportFolderChooserTest, ThePanelOpensAtTheStartGivenElseAtAUsableRememberedFolder) {
  const fs::path gone = scratch.path() / "gone";
  // The start folder does not exist, yet it must reach the panel unchanged: a given start is not
  // tested for use.
  chooser().chooseFolder(gone, "Choose Export Folder", std::nullopt);
  settings.setString("dezuza.lastExportFolderPath", writable.string());
  chooser().chooseFolder(std::nullopt, "Choose Export Folder", std::nullopt);
  settings.setString("dezuza.lastExportFolderPath", readOnly.string());
  // The callable takes a prompt and a message but no start folder, so the remembered one is looked
  // up. It is the locked folder here, and the panel opens with no directory.
  chooser().neighbour()("Export to", std::string("Pick a folder for the clips."));

  ASSERT_EQ(panel->opened.size(), 3u);
  EXPECT_EQ(panel->opened[0].directory, gone);
  EXPECT_EQ(panel->opened[1].directory, writable);
  EXPECT_EQ(panel->opened[2].directory, std::nullopt);
  EXPECT_EQ(panel->opened[2].prompt, "Export to");
  EXPECT_EQ(panel->opened[2].message, "Pick a folder for the clips.");
}

TEST_F(ExportFolderChooserTest, ChoosingOrCancellingLeavesTheRememberedFolderAsItWas) {
  settings.setString("dezuza.lastExportFolderPath", writable.string());
  panel->answer = std::nullopt;
  EXPECT_EQ(chooser().chooseFolder(std::nullopt, "Choose Export Folder", std::nullopt), std::nullopt);
  panel->answer = readOnly;
  // The locked folder comes back as chosen, without a check that it can be written to.
  EXPECT_EQ(chooser().chooseFolder(std::nullopt, "Choose Export Folder", std::nullopt), readOnly);
  EXPECT_EQ(chooser().lastPath(), writable.string());

  // Storing is a separate step that the caller has to take, and it accepts a read-only folder too.
  chooser().rememberFolder(readOnly);
  EXPECT_EQ(settings.string("dezuza.lastExportFolderPath"), readOnly.string());
}

}  // namespace
}  // namespace dedava::dezuza
