// The export preview's view-model: the video box table, and renders through
// the real export run of a session model in mock mode on recordings made
// with ffmpeg at test time, played by a real preview player (sound into a
// silent output): where the render lands, the pixel line and the
// same-shape note, a second opening that renders nothing, Retry after the
// player failed, and closing mid-render.
#include "exportscreens/dezuza_export_preview_sheet_model.h"

#include "appmodel/quit_teardown.h"
#include "clipexport/tests/generated_session.h"
#include "preview/audio_output.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/libav_preview_engine.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Model = DezuzaExportPreviewSheetModel;
using Aspect = ExportPreset::Aspect;

// Size arithmetic is checked here, and whole openings of the sheet below through PreviewRig, which
// holds one session, one engine and one cache for all its sheets. A test sets the edit, takes
// services() and replaces what it needs, then calls open(), which builds a player and a model and
// lets the sheet appear. settle() pumps the main executor until the render task is done, and then
// the block, the texts and the folders on disk are checked. Because the cache belongs to the rig,
// a later sheet can find an earlier one's render.
TEST(ExportPreviewBox, FollowsTheRenderTheEditAndTheScreen) {
  struct Case {
    std::optional<double> renderedAspect;
    std::optional<Aspect> reframe;
    double available;
    Model::BoxSize box;
    double sheet;
  };
  // With neither aspect given the box is 16:9. A width of 684 gives a height of 684 × 9 / 16 =
  // 384.75, and a portrait height of 508 gives a width of 285.75. The height does not fall below
  // 240 even with 200 available, which makes the width 426.67. The sheet is 36 wider than the box
  // but at least 360, so 285.75 + 36 = 321.75 becomes 360.
  const std::vector<Case> cases{
      {1920.0 / 1080.0, std::nullopt, 720, {684, 384.75}, 720},
      {std::nullopt, Aspect::portrait916, 720, {285.75, 508}, 360},
      {std::nullopt, Aspect::square11, 720, {508, 508}, 544},
      {std::nullopt, std::nullopt, 200, {426.6666666666667, 240}, 462.6666666666667},
      {std::nullopt, std::nullopt, 2000, {684, 384.75}, 720},
  };
  for (const auto& one : cases) {
    const auto box = Model::videoSize(one.renderedAspect, one.reframe, one.available);
    EXPECT_NEAR(box.width, one.box.width, 1e-9);
    EXPECT_NEAR(box.height, one.box.height, 1e-9);
    EXPECT_NEAR(Model::sheetWidth(box), one.sheet, 1e-9);
  }
  // The progress line is 32 narrower than the 285.75 wide portrait box.
  EXPECT_DOUBLE_EQ(Model::progressWidth(Model::videoSize(std::nullopt, Aspect::portrait916, 720)), 253.75);
  // The rig reports a screen height of 1000, so this is the value its sheets use. An unknown
  // screen gets the same 720.
  EXPECT_EQ(Model::availableHeight(1000.0), 720);
  EXPECT_EQ(Model::availableHeight(500.0), 400);
  EXPECT_EQ(Model::availableHeight(std::nullopt), 720);
}

// Sound only: the picture of a video rendered from this recording has to come from the export
// itself.
fs::path talkRecording() {
  return dedava::testing::testMedia("preview-sheet-talk.m4a",
                                    {"-f", "lavfi", "-i", "sine=frequency=330:duration=12", "-c:a", "aac"});
}

fs::path squareRecording() {
  return dedava::testing::testMedia("preview-sheet-720x720.mp4",
                                    {"-f", "lavfi", "-i", "testsrc2=size=720x720:rate=25:duration=12", "-f", "lavfi",
                                     "-i", "sine=frequency=440:duration=12", "-c:v", "libx264", "-preset", "ultrafast",
                                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

struct PreviewRig : testing::GeneratedSession {
  explicit PreviewRig(fs::path media) : GeneratedSession(media) {
    preview::LibavPreviewEngineOptions options;
    options.waitsForDecoding = true;
    engine = std::make_shared<preview::LibavPreviewEngine>(s.main, sound, options);
  }
  ~PreviewRig() {
    // Closing and pumping happen here, while the engine, the cache and the session still exist, so
    // that queued work does not run after they are gone.
    for (auto& sheet : sheets) sheet->close();
    s.main.runUntilIdle();
  }

  Model::Services services() {
    auto made = Model::Services::of(s.model, run);
    // Copied out first, because the assignment below overwrites the member that the wrapper has to
    // call.
    auto render = made.renderMoment;
    made.renderMoment = [this, render](DezuzaMoment m, DezuzaMomentEditSnapshot snap, fs::path folder,
                                       DezuzaExportProgressTracker::Handler progress) {
      // Counts calls that reach the real run. A test that puts in its own renderMoment replaces
      // this wrapper and has to count for itself.
      ++renders;
      return render(std::move(m), std::move(snap), std::move(folder), std::move(progress));
    };
    made.beginTrackedExport = [this](std::function<Task<void>()> operation) {
      ++tracked;
      return spawn(s.main, operation());
    };
    made.screenHeight = [] { return std::optional<double>(1000); };
    return made;
  }
  std::shared_ptr<Model> open(Model::Services services) {
    auto player = std::make_shared<DezuzaPreviewController>(engine, DezuzaPreviewControllerOptions{true});
    // The clip and revision 1 are the same at each opening, so with an unchanged edit the snapshot
    // is equal and the cache can answer. Each sheet gets its own player, but the players share the
    // engine.
    auto sheet = Model::make(s.main, moment, DezuzaMomentEditSnapshot{moment.id(), 1, edit}, root(), cache,
                             std::move(player), std::move(services));
    sheets.push_back(sheet);
    sheet->appear();
    return sheet;
  }
  std::shared_ptr<Model> open() { return open(services()); }
  void settle(const std::shared_ptr<Model>& sheet) {
    // The task may not exist yet, hence the first half of the condition. The limit of two minutes
    // turns a render that hangs into a failed test, and the extra pump afterwards runs what the
    // finished task left queued.
    EXPECT_TRUE(s.main.pumpUntil([&] { return sheet->renderTask() && sheet->renderTask()->isDone(); }, 2min));
    s.main.runUntilIdle();
  }
  fs::path root() const { return s.container / "export-previews"; }
  std::vector<fs::path> renderFolders() const {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root(), error)) {
      if (Uuid::parse(entry.path().filename().string())) found.push_back(entry.path());
    }
    return found;
  }

  std::shared_ptr<preview::SilentAudioOutput> sound = std::make_shared<preview::SilentAudioOutput>();
  std::shared_ptr<preview::LibavPreviewEngine> engine;
  std::shared_ptr<DezuzaExportPreviewCache> cache = std::make_shared<DezuzaExportPreviewCache>();
  std::vector<std::shared_ptr<Model>> sheets;
  int renders = 0;
  int tracked = 0;
};

TEST(ExportPreviewSheet, ARealPreviewPlaysFromItsPlaybackFolderAndAnUnchangedEditRendersOnce) {
  PreviewRig rig(talkRecording());
  rig.edit.exportPresetID = ExportPreset::ID::vertical;
  auto sheet = rig.open();
  EXPECT_EQ(sheet->block(), Model::Block::rendering);
  rig.settle(sheet);

  ASSERT_EQ(sheet->block(), Model::Block::playing) << sheet->failureText().value_or("");
  ASSERT_TRUE(rig.cache->mediaURL());
  // The path is the root, a UUID folder, "playback" and then the file, so the UUID is two levels
  // above the file and the root three.
  const fs::path played = *rig.cache->mediaURL();
  EXPECT_EQ(played.parent_path().filename(), "playback");
  EXPECT_TRUE(Uuid::parse(played.parent_path().parent_path().filename().string()));
  EXPECT_EQ(played.parent_path().parent_path().parent_path(), rig.root());
  EXPECT_EQ(sheet->pixelLine(), "1080 \u00D7 1920 pixels");
  EXPECT_EQ(sheet->shapeNote(), std::nullopt);
  EXPECT_EQ(sheet->player()->currentURL.get(), played);
  EXPECT_EQ(sheet->player()->engine().rate(), 1.0) << "it plays";
  EXPECT_EQ(sheet->availableHeight(), 720);
  // The render went through beginTrackedExport, so the session's bookkeeping of running exports
  // would see it.
  EXPECT_EQ(rig.tracked, 1);
  // Closing empties the player but leaves the render in the cache, which the second opening relies
  // on.
  sheet->close();
  EXPECT_EQ(sheet->player()->currentURL.get(), std::nullopt) << "closing unloads the player";

  auto again = rig.open();
  rig.settle(again);
  EXPECT_EQ(again->block(), Model::Block::playing);
  EXPECT_EQ(again->pixelLine(), "1080 \u00D7 1920 pixels");
  EXPECT_EQ(rig.renders, 1) << "an unchanged edit plays the kept render";
}

// The render of an already square, smaller recording keeps its size; a
// stand-in render hands over such a file (the real run's framing analysis is
// too slow for a unit test), probed and played for real.
TEST(ExportPreviewSheet, ASquareRecordingKeepsItsOwnSizeAndSaysSo) {
  PreviewRig rig(talkRecording());
  rig.edit.exportPresetID = ExportPreset::ID::x;
  rig.edit.frameChoice = DezuzaMomentFrameChoice::square11;
  auto services = rig.services();
  // inspectPicture stays the real one, so 720 × 720 is read from the copied file. The session's
  // own recording has no picture that could supply it.
  services.renderMoment = [](DezuzaMoment, DezuzaMomentEditSnapshot, fs::path folder,
                             DezuzaExportProgressTracker::Handler) -> Task<DezuzaExportResult> {
    fs::copy_file(squareRecording(), folder / "square.mp4");
    // The subtitle and provenance paths name files that are not written here, and the sheet still
    // reaches playing.
    co_return DezuzaExportResult{folder / "square.mp4", folder / "square.srt", folder / "square.provenance.json",
                                 MediaFile::Kind::video};
  };
  auto sheet = rig.open(services);
  rig.settle(sheet);
  ASSERT_EQ(sheet->block(), Model::Block::playing) << sheet->failureText().value_or("");
  EXPECT_EQ(sheet->pixelLine(), "720 \u00D7 720 pixels");
  EXPECT_EQ(sheet->shapeNote(), "Already this shape, so it keeps the recording\u2019s own size.");
  // The same box as the square row of the table above, for an available height of 720.
  EXPECT_EQ(sheet->videoSize(), (Model::BoxSize{508, 508}));
}

TEST(ExportPreviewSheet, RetryAfterThePlayerFailedRendersAgain) {
  PreviewRig rig(talkRecording());
  auto services = rig.services();
  services.renderMoment = [&](DezuzaMoment, DezuzaMomentEditSnapshot, fs::path folder,
                              DezuzaExportProgressTracker::Handler) -> Task<DezuzaExportResult> {
    ++rig.renders;
    // Plain text under a movie's name: the render succeeds and the player is the first to fail.
    std::ofstream(folder / "clip.mp4") << "not a movie at all";
    co_return DezuzaExportResult{folder / "clip.mp4", folder / "clip.srt", folder / "clip.provenance.json",
                                 MediaFile::Kind::video};
  };
  // A real probe of that text file could fail before the player is reached, so a fixed size is
  // handed back instead.
  services.inspectPicture = [](fs::path) -> Task<std::optional<Model::PixelSize>> {
    co_return Model::PixelSize{1080, 1920};
  };
  auto sheet = rig.open(services);
  rig.settle(sheet);
  ASSERT_EQ(sheet->block(), Model::Block::failed);
  EXPECT_EQ(sheet->failureText(), sheet->player()->lastError.get()) << "the player's own message";
  // The broken file belongs to a render that succeeded. Retry must not take it from the cache
  // again, so the count has to reach 2, and the single folder left shows that the first one was
  // deleted.
  sheet->retry();
  EXPECT_EQ(sheet->attempt(), 1);
  rig.settle(sheet);
  EXPECT_EQ(rig.renders, 2);
  EXPECT_EQ(rig.renderFolders().size(), 1u);
}

TEST(ExportPreviewSheet, ClosingMidRenderLeavesNoFolderAndNoMessage) {
  PreviewRig rig(talkRecording());
  auto gate = std::make_shared<FirstResume>();
  auto services = rig.services();
  services.renderMoment = [&, gate](DezuzaMoment, DezuzaMomentEditSnapshot, fs::path folder,
                                    DezuzaExportProgressTracker::Handler progress) -> Task<DezuzaExportResult> {
    // Reported before the gate, so the progress can be read while the render is held there.
    progress({DezuzaExportProgress::Stage::cutting, 0.2});
    std::ofstream(folder / "clip.mp4") << "half a movie";
    co_await *gate;
    co_return DezuzaExportResult{folder / "clip.mp4", folder / "clip.srt", folder / "clip.provenance.json",
                                 MediaFile::Kind::video};
  };
  auto sheet = rig.open(services);
  rig.s.main.runUntilIdle();
  EXPECT_EQ(sheet->progress()->current.get(), (DezuzaExportProgress{DezuzaExportProgress::Stage::cutting, 0.2}));
  EXPECT_EQ(rig.renderFolders().size(), 1u);
  sheet->close();
  // After closing, the render still runs to a normal result. Its folder must go all the same, and
  // the block stays at rendering instead of turning to playing or failed.
  gate->resume(true);
  rig.settle(sheet);
  EXPECT_TRUE(rig.renderFolders().empty());
  EXPECT_EQ(sheet->failureText(), std::nullopt);
  EXPECT_EQ(sheet->block(), Model::Block::rendering);
}

}  // namespace
}  // namespace dedava::dezuza
