// The real main window on a private X server with the clip view of a
// generated two-shot 16:9 recording that has a word-timed transcript, shown
// as the finished session opens: under the default edit (vertical,
// captions burned) the real picture analysis finds the two shots, the
// framing strip reads "9:16 · …", the plan cuts the picture where the
// recording does, and once a click on the timeline puts the playhead on a
// word and a click on the strip's view button shows the exported frame, a
// caption cue laid out for 1080 × 1920 shows over the picture. Every step is
// a person's input through the window (testsupport/person.h).
#include "clipdetail/dezuza_framing_strip.h"
#include "clipdetail/dezuza_live_captions.h"
#include "clipdetail/dezuza_live_framing_plan.h"
#include "clipdetail/qt/tests/detail_window_rig.h"

#include "clipdetail/qt/dezuza_moment_detail_screen.h"
#include "clipeditor/qt/dezuza_trim_timeline.h"
#include "rendering/caption_text_engine.h"
#include "testsupport/caption_fonts.h"
#include "testsupport/person.h"
#include "testsupport/ui_test_support.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWindow>

#include <cmath>

namespace dedava::dezuza {

namespace {

using namespace testing;
using namespace testing;

// Three seconds of a moving gradient, then three of colour bars: a picture
// cut at 3 s, and no text on screen for the captions to avoid. The gradient's
// colours are seeded: left to chance, one draw in some makes a second cut.
fs::path twoShotVideo() {
  return dedava::testing::testMedia("detail-two-shots-small.mp4", {"-f",
                                                                   "lavfi",
                                                                   "-i",
                                                                   "gradients=s=320x180:r=30:d=3:seed=1",
                                                                   "-f",
                                                                   "lavfi",
                                                                   "-i",
                                                                   "smptebars=s=320x180:r=30:d=3",
                                                                   "-f",
                                                                   "lavfi",
                                                                   "-i",
                                                                   "sine=f=300:d=6",
                                                                   "-filter_complex",
                                                                   "[0:v][1:v]concat=n=2:v=1:a=0[v]",
                                                                   "-map",
                                                                   "[v]",
                                                                   "-map",
                                                                   "2:a",
                                                                   "-c:v",
                                                                   "libx264",
                                                                   "-pix_fmt",
                                                                   "yuv420p",
                                                                   "-c:a",
                                                                   "aac",
                                                                   "-shortest"});
}

Transcript clipWords() {
  std::vector<TranscriptWord> words{{1.1, 1.5, "Look", {}}, {1.5, 1.9, "at", {}},  {1.9, 2.4, "this", {}},
                                    {2.6, 3.1, "and", {}},  {3.1, 3.6, "now", {}}, {3.6, 3.9, "that", {}}};
  return Transcript({TranscriptSegment{1, 1.1, 3.9, "Look at this and now that", std::nullopt, std::nullopt, words}},
                    "en", "m");
}

TEST(LiveFramingWindow, TheRealAnalysisFramesTwoShotsAndTheCaptionsShowOverThePicture) {
  screenApplication();
  addCaptionFonts();
  DetailRig rig;
  fs::copy_file(twoShotVideo(), rig.video.url, fs::copy_options::overwrite_existing);
  rig.video.videoProperties = MediaFile::VideoProperties::make(320, 180, 30);
  rig.video.duration = 6;
  rig.video.transcript = clipWords();
  rig.video.analysisState = SourceAsset::AnalysisState::transcribed;
  rig.setRecordings({rig.video});
  rig.appModel->cacheResidentTranscript(clipWords(), rig.video.id);
  auto shown = clip(rig.video, 1, 4);
  shown.displayTitle = "Two shots";
  rig.flow->moments.set({shown});
  rig.flow->setPhase(DezuzaFlow::Phase::complete);

  // No analyses handed in: the clip screen runs the real analyzer.
  DetailWindowParts wired(rig);
  auto& root = wired.root;
  auto& parts = wired.parts;
  {
    DezuzaMainWindow window(root, parts, {});
    window.resize(1400, 1000);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    // A finished session opens on its first clip: the window shows its screen.
    DezuzaMomentDetailScreen* screen = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      pump(&rig.main);
      screen = window.findChild<DezuzaMomentDetailScreen*>();
      return screen != nullptr;
    }));
    auto* title = findByName<QLabel>("dezuza.detail.header", &window);
    ASSERT_TRUE(pumpUntil([&] {
      pump(&rig.main);
      return title && title->isVisible() && title->text() == QStringLiteral("Two shots");
    })) << "the window does not show the clip";
    DezuzaMomentDetailView& view = screen->view();
    ASSERT_TRUE(rig.main.pumpUntil([&] { return view.surface().liveFraming().liveAnalysisRequest().has_value(); }, 60s))
        << "the clip never got its analysis request";
    rig.main.advance(DezuzaLiveShotAnalysis::settleDelay);
    ASSERT_TRUE(rig.main.pumpUntil(
        [&] {
          const auto state = view.surface().liveFraming().currentShotAnalysis();
          return state && state->kind != DezuzaLiveFraming::ShotAnalysis::Kind::finding;
        },
        std::chrono::minutes(15)))
        << "the real analysis never ended";
    const auto& plan = view.surface().liveFraming().liveFramingPlan();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->framing.kind, DezuzaLiveFraming::Framing::Kind::framed) << plan->framing.message;
    const ReframePlan* reframe = DezuzaFramingStrip::reframePlan(*plan);
    ASSERT_TRUE(reframe);
    const auto analysed = view.surface().liveFraming().currentShotAnalysis();
    ASSERT_TRUE(analysed && analysed->analysis);
    EXPECT_EQ(analysed->analysis->shots.size(), 2u) << "the cut at 3 s splits the clip into two shots";
    ASSERT_EQ(reframe->pictureCuts.size(), 1u);
    EXPECT_NEAR(reframe->pictureCuts[0], 2, 0.1) << "the plan cuts the picture where the recording does";

    rig.main.advance(DezuzaLiveCaptions::settleDelay);
    ASSERT_TRUE(rig.main.pumpUntil([&] { return view.surface().liveCaptions().has_value(); }, 60s))
        << "no captions came";
    const DezuzaLiveFraming::Captions captions = *view.surface().liveCaptions();

    // The playhead on a word, so that a cue shows: a click on the timeline's
    // track at 1.7 s.
    rig.settle([&] { return rig.engine->currentFrame() != nullptr; }, "a frame shows");
    auto* timeline = window.findChild<DezuzaTrimTimeline*>();
    ASSERT_NE(timeline, nullptr);
    QWidget* track = timeline->track();
    ASSERT_TRUE(track && track->isVisible());
    const int wordX = static_cast<int>(
        std::lround(DezuzaTrimTimelineModel::xForTime(1.7, timeline->model().activeWindow(), track->width())));
    ASSERT_TRUE(clickAt(track, QPoint(wordX, track->height() / 2)));
    ASSERT_TRUE(pumpUntil([&] {
      pump(&rig.main);
      return std::abs(rig.preview->position.get() - 1.7) < 0.05 && !rig.preview->pendingSeek();
    })) << "the click on the timeline left the player at "
        << rig.preview->position.get() << " s";
    pump(&rig.main);

    auto* strip = findByName<QWidget>("dezuza.detail.framingStrip", &window);
    auto* presetChip = findByName<QWidget>("dezuza.detail.framingPreset", &window);
    auto* player = findByName<QWidget>("dezuza.detail.player", &window);
    ASSERT_TRUE(strip && presetChip && player);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_TRUE(presetChip->accessibleName().startsWith(QString::fromUtf8("9:16 · ")))
        << presetChip->accessibleName().toStdString();
    const QImage grab = grabScreen();
    grab.save("screenshots/LiveFramingWindow.png");
    expectPainted(grab, strip);
    expectPainted(grab, player);
    ASSERT_EQ(captions.kind, DezuzaLiveFraming::Captions::Kind::track) << captions.message;
    EXPECT_EQ(captions.track->renderSize, (FFmpegTool::PictureSize{1080, 1920}));
    EXPECT_FALSE(captions.track->cues.empty());
    // The plan frames this clip as one whole-frame shot, whose captions show
    // in the exported frame only: the strip's view button shows it.
    auto* viewButton = findByName<QAbstractButton>("dezuza.detail.framingView", &window);
    ASSERT_TRUE(viewButton && viewButton->isVisible());
    const std::string fullFrameTitle = viewButton->text().toStdString();
    ASSERT_TRUE(clickAt(viewButton));
    pump(&rig.main);
    EXPECT_EQ(view.surface().framingControls().framingView(), DezuzaFramingView::exportedOnly);
    EXPECT_NE(viewButton->text().toStdString(), fullFrameTitle) << "the view button still offers the exported frame";
    auto* cue = findByName<QWidget>("dezuza.detail.captionOverlay", &window);
    ASSERT_TRUE(cue) << "no caption overlay on the player";
    EXPECT_TRUE(pumpUntil([&] {
      pump(&rig.main);
      return cue->isVisible();
    })) << "no caption cue over the picture at 1.7 s";
    const QImage exported = grabScreen();
    exported.save("screenshots/LiveFramingWindow-exported.png");
    expectPainted(exported, cue);
  }
  pump(&rig.main);
}

}  // namespace
}  // namespace dedava::dezuza
