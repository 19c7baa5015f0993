// The export sheet and the preview sheet on a real window system (a private
// Xvfb) over the real session model in mock mode, on a generated session
// whose recording is made with ffmpeg at test time: a real export and a real
// preview render run to their end, and the identified widgets are painted
// on the screen.

// The session model first: a member of the core it includes is named like
// one of Qt's keywords.
#include "clipexport/tests/generated_session.h"

#include "exportscreens/dezuza_export_preview_sheet_model.h"
#include "exportscreens/dezuza_export_sheet_model.h"
#include "exportscreens/qt/dezuza_export_preview_sheet.h"
#include "exportscreens/qt/dezuza_export_sheet.h"
#include "library/dezuza_export_ledger.h"
#include "look/qt/dezuza_theme.h"
#include "media/media_file.h"
#include "preview/audio_output.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/libav_preview_engine.h"
#include "testsupport/test_media.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

// Exports and previews a clip of a twelve-second generated tone through the real models, and
// checks the sheets by what a grab of the screen shows. The tone goes to GeneratedSession, whose
// model, settings, clip and main queue both tests build their services from. Each wait pumps that
// queue, because the render's results reach the sheet through it. A sheet has to be exposed and
// settled before the screen is grabbed, or the painted checks would look at an earlier picture.
fs::path talkRecording() {
  return dedava::testing::testMedia("screen-sheets-talk.m4a",
                                    {"-f", "lavfi", "-i", "sine=frequency=330:duration=12", "-c:a", "aac"});
}

class ExportSheetsOnScreen : public ::testing::Test, public testing::GeneratedSession {
 protected:
  static void SetUpTestSuite() { screenApplication(); }

  // The session is generated in the base class before this body runs. The application already
  // exists by then, since SetUpTestSuite runs before the first fixture is made.
  ExportSheetsOnScreen() : GeneratedSession(talkRecording()) { DezuzaTheme::apply(Appearance::light); }

  // Grabs the screen once for all the names, so the caller must have let the sheet finish
  // painting. A missing widget ends this helper at that name, but the test that called it goes on.
  void expectIdentifiedPainted(QWidget* root, const std::vector<const char*>& names) {
    const QImage screen = grabScreen();
    for (const char* name : names) {
      QWidget* widget = findByName(QString::fromUtf8(name), root);
      ASSERT_NE(widget, nullptr) << name;
      EXPECT_TRUE(widget->isVisible()) << name;
      expectPainted(screen, widget);
    }
  }
};

TEST_F(ExportSheetsOnScreen, TheExportSheetExportsTheClipOfAGeneratedSession) {
  const fs::path folder = s.folder.path() / "Exports";
  fs::create_directories(folder);
  // Stored before the model is made, so that its chooser, built on the same settings, finds the
  // folder. The check of the exported file's parent folder rests on this.
  s.settings.setString("dezuza.lastExportFolderPath", folder.string());
  auto services = DezuzaExportSheetModel::Services::of(s.model, run);
  auto model = DezuzaExportSheetModel::make(s.main, moment, DezuzaMomentEditSnapshot{moment.id(), 1, edit},
                                            std::move(services), DezuzaExportFolderChooser(nullptr, s.settings));
  DezuzaExportSheet sheet(model);
  sheet.show();
  // isVisible() turns true as soon as show() is called; only an exposed window is on the screen.
  // The handle is tested first because it is null until the native window exists.
  ASSERT_TRUE(pumpUntil([&] { return sheet.isVisible() && sheet.windowHandle() && sheet.windowHandle()->isExposed(); },
                        10s, &s.main));
  pump(&s.main);
  // The recording holds sound and no picture, which is why the aspect reads "Audio only".
  EXPECT_EQ(model->isAudioSource(), true);
  EXPECT_EQ(model->aspectLabel(), "Audio only");
  expectIdentifiedPainted(&sheet, {"dezuza.exportSheet", "dezuza.exportSheet.summary", "dezuza.exportSheet.export",
                                   "dezuza.exportSheet.cancel", "dezuza.exportSheet.promise"});

  findByName<QPushButton>("dezuza.exportSheet.export", &sheet)->click();
  // Waits for the phase to leave exporting and not for exported, so a failed run ends the wait at
  // once and its message shows below. This needs the click to have set the phase before the wait
  // first looks.
  ASSERT_TRUE(pumpUntil([&] { return model->phase() != DezuzaExportSheetModel::Phase::exporting; }, 120s, &s.main));
  pump(&s.main);
  ASSERT_EQ(model->phase(), DezuzaExportSheetModel::Phase::exported) << model->errorMessage().value_or("");
  EXPECT_TRUE(fs::exists(model->result()->mediaURL));
  EXPECT_EQ(model->result()->mediaURL.parent_path(), folder);
  // The condition never holds, so this simply pumps for 300 ms and gives the result time to be
  // painted before the grab.
  pumpUntil([] { return false; }, 300ms, &s.main);
  expectIdentifiedPainted(&sheet, {"dezuza.exportSheet.result", "dezuza.exportSheet.mediaName",
                                   "dezuza.exportSheet.share", "dezuza.exportSheet.post", "dezuza.exportSheet.cancel"});
  // Read back from the session's container, so it proves that the record was stored, and stored
  // once.
  EXPECT_EQ(DezuzaExportLedger::load(s.container).size(), 1u) << "the export is in the session's history";
}

TEST_F(ExportSheetsOnScreen, ThePreviewSheetRendersAndPlaysTheClipOfAGeneratedSession) {
  auto services = DezuzaExportPreviewSheetModel::Services::of(s.model, run);
  // Has to be set before services is moved into the model; the height of 720 expected below is
  // worked out from it.
  services.screenHeight = [] { return DezuzaExportPreviewSheet::activeScreenHeight(); };
  auto engine = std::make_shared<preview::LibavPreviewEngine>(s.main, std::make_shared<preview::SilentAudioOutput>());
  auto player = std::make_shared<DezuzaPreviewController>(engine, DezuzaPreviewControllerOptions{true});
  auto model = DezuzaExportPreviewSheetModel::make(
      s.main, moment, DezuzaMomentEditSnapshot{moment.id(), 1, edit}, s.container / "export-previews",
      std::make_shared<DezuzaExportPreviewCache>(), player, std::move(services));
  DezuzaExportPreviewSheet sheet(model);
  sheet.show();
  // No button is pressed: the render starts with the sheet. Leaving the rendering block ends the
  // wait for a failure too, and the next check then prints its text.
  ASSERT_TRUE(
      pumpUntil([&] { return model->block() != DezuzaExportPreviewSheetModel::Block::rendering; }, 120s, &s.main));
  ASSERT_EQ(model->block(), DezuzaExportPreviewSheetModel::Block::playing) << model->failureText().value_or("");
  EXPECT_EQ(model->availableHeight(), 720) << "the screen is 1000 points high";
  // Playback is paused before the grab, so the picture and the controls hold still while they are
  // compared with the screen.
  player->engine().pause();
  pumpUntil([] { return false; }, 300ms, &s.main);
  expectIdentifiedPainted(&sheet, {"dezuza.exportPreview", "dezuza.exportPreview.close", "dezuza.exportPreview.range",
                                   "dezuza.exportPreview.playPause"});
  // Closes the sheet as a dismissal would, then pumps, so that work queued by the closing runs
  // while the model and the session still exist.
  sheet.reject();
  pump(&s.main);
}

}  // namespace
}  // namespace dedava::dezuza
