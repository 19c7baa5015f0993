// The export preview sheet drawn offscreen: rendering (the progress line in
// the box) and playing a generated movie through a real preview player,
// with the pixel line; Escape closes it and cancels the render.
#include "exportscreens/dezuza_export_preview_sheet_model.h"
#include "exportscreens/qt/dezuza_export_preview_sheet.h"
#include "exportscreens/qt/dezuza_export_progress_line.h"

#include "appmodel/quit_teardown.h"
#include "async/loop_executors.h"
#include "look/qt/dezuza_theme.h"
#include "media/media_file.h"
#include "preview/audio_output.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/libav_preview_engine.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;
using Model = DezuzaExportPreviewSheetModel;

// A test pattern with a sine tone, 4 seconds at 25 frames a second, so 100 frames. The 360 by 640
// size is the one the pixel line is checked against.
fs::path portraitMovie() {
  return dedava::testing::testMedia("preview-sheet-360x640.mp4",
                                    {"-f", "lavfi", "-i", "testsrc2=size=360x640:rate=25:duration=4", "-f", "lavfi",
                                     "-i", "sine=frequency=440:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
                                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// Opens the sheet over a real model, player and engine, with only the services replaced. The
// render service captures the fixture and the engine runs on its executor, so a sheet from open()
// must be gone before the fixture is; a local variable in the test sees to that.
class ExportPreviewSheetWidgetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { offscreenApplication(); }
  void SetUp() override { DezuzaTheme::apply(Appearance::light); }

  std::unique_ptr<DezuzaExportPreviewSheet> open() {
    ClipCandidate candidate;
    candidate.id = Uuid::random();
    candidate.start = 2;
    candidate.end = 6;
    candidate.title = "The best part";
    DezuzaMoment moment(Uuid::random(), "talk.mov", 60, candidate);
    DezuzaMomentEdit edit;
    // The trim from 2 to 6 is 4 seconds long, the same as the generated movie.
    edit.trimStart = 2;
    edit.trimEnd = 6;
    edit.exportPresetID = ExportPreset::ID::vertical;
    Model::Services services;
    services.renderMoment = [this](DezuzaMoment, DezuzaMomentEditSnapshot, fs::path folder,
                                   DezuzaExportProgressTracker::Handler progress) -> Task<DezuzaExportResult> {
      progress({DezuzaExportProgress::Stage::rendering, 0.62});
      // With a gate the render waits here, its progress at 0.62 and no movie written yet; without
      // one it goes straight on to the copy. The render begins while open() pumps, so a test that
      // wants the wait sets the gate before calling it.
      if (gate) co_await *gate;
      // copy_file fails when the target exists, so the render needs a folder without a clip.mp4.
      // Of the three paths in the result, this is the one written to disk.
      fs::copy_file(portraitMovie(), folder / "clip.mp4");
      co_return DezuzaExportResult{folder / "clip.mp4", folder / "clip.srt", folder / "clip.provenance.json",
                                   MediaFile::Kind::video};
    };
    services.inspectPicture = [](fs::path url) -> Task<std::optional<Model::PixelSize>> {
      const MediaFile media = MediaFile::inspect(url);
      co_return Model::PixelSize{media.videoProperties->width, media.videoProperties->height};
    };
    // A fixed height keeps the model from depending on the screen of the machine that runs the
    // test.
    services.screenHeight = [] { return std::optional<double>(900); };
    preview::LibavPreviewEngineOptions options;
    options.waitsForDecoding = true;
    engine = std::make_shared<preview::LibavPreviewEngine>(main, sound, options);
    auto player = std::make_shared<DezuzaPreviewController>(engine, DezuzaPreviewControllerOptions{true});
    auto model = Model::make(main, moment, DezuzaMomentEditSnapshot{candidate.id, 3, edit},
                             scratch.path() / "export-previews", cache, std::move(player), std::move(services));
    auto sheet = std::make_unique<DezuzaExportPreviewSheet>(model);
    sheet->show();
    pump(&main);
    return sheet;
  }

  // Declared first and so destroyed last, since the engine below is built on it.
  ManualMainExecutor main;
  dedava::testing::ScratchFolder scratch{"preview-sheet"};
  std::shared_ptr<FirstResume> gate;
  std::shared_ptr<preview::SilentAudioOutput> sound = std::make_shared<preview::SilentAudioOutput>();
  std::shared_ptr<preview::LibavPreviewEngine> engine;
  std::shared_ptr<DezuzaExportPreviewCache> cache = std::make_shared<DezuzaExportPreviewCache>();
};

TEST_F(ExportPreviewSheetWidgetTest, RenderingShowsTheProgressLineAndEscapeCancels) {
  gate = std::make_shared<FirstResume>();
  auto sheet = open();
  auto* rendering = findByName("dezuza.exportPreview.rendering", sheet.get());
  ASSERT_NE(rendering, nullptr);
  EXPECT_TRUE(rendering->isVisible());
  auto* line = sheet->findChild<DezuzaExportProgressLine*>();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->percentLabel()->text(), QStringLiteral("62%"));
  EXPECT_EQ(line->width(), 254) << "the portrait box less 32 points, rounded";
  expectShown(sheet.get());

  // Copied out before the sheet closes, so that the cancellation can be checked on the same task
  // afterwards.
  const auto task = *sheet->model()->renderTask();
  QApplication::setActiveWindow(sheet.get());
  QTest::keyClick(findByName("dezuza.exportPreview.close", sheet.get()), Qt::Key_Escape);
  pump(&main);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_TRUE(task.isCancelled());
  // Lets the waiting render go on after its cancellation. Whatever it then delivers must not
  // appear as a failure in the model.
  gate->resume(true);
  pump(&main);
  EXPECT_EQ(sheet->model()->failureText(), std::nullopt);
}

TEST_F(ExportPreviewSheetWidgetTest, PlayingShowsThePlayerAndThePixelLine) {
  auto sheet = open();
  // Waits for any end of rendering and not just for playing, so a failed render stops the wait
  // early and the next assertion prints its failure text.
  ASSERT_TRUE(main.pumpUntil([&] { return sheet->model()->block() != Model::Block::rendering; }, 60s));
  pump(&main);
  ASSERT_EQ(sheet->model()->block(), Model::Block::playing) << sheet->model()->failureText().value_or("");
  auto* player = findByName("dezuza.exportPreview.player", sheet.get());
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(player->isVisible());
  auto* pixels = findByName<QLabel>("dezuza.exportPreview.pixels", sheet.get());
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->text(), QStringLiteral("360 \u00D7 640 pixels"));
  EXPECT_TRUE(findByName("dezuza.exportPreview.shapeNote", sheet.get())->isVisible());
  // Paused so that the picture does not move on between the two screenshots.
  sheet->model()->player()->engine().pause();
  pump(&main);
  expectShown(sheet.get());
  // The player's picture gets a name of its own to keep it apart from the whole sheet's.
  expectShown(player, currentTestName() + QStringLiteral("_player"));
}

}  // namespace
}  // namespace dedava::dezuza
