// The picture analysis of one request: a stand-in picture analyzer (the real
// one is tested with reframing) and the real probe of generated recordings,
// which tells the picture size a preview copy's analysis reports.
#include "framing/dezuza_live_framing.h"

#include "media/ffmpeg_error.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <string>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using Request = DezuzaLiveFraming::AnalysisRequest;

fs::path squarePixelRecording() {
  return dedava::testing::testMedia("framing-square-384x216.mp4",
                                    {"-f", "lavfi", "-i", "color=c=gray:size=384x216:rate=25:duration=0.2", "-c:v",
                                     "libx264", "-preset", "ultrafast"});
}

// Shown 1920 wide: each of the 1440 stored columns stands for 4/3 of a square pixel.
fs::path anamorphicRecording() {
  return dedava::testing::testMedia("framing-anamorphic-1440x1080.mp4",
                                    {"-f", "lavfi", "-i", "color=c=gray:size=1440x1080:rate=25:duration=0.2", "-vf",
                                     "setsar=4/3", "-c:v", "libx264", "-preset", "ultrafast"});
}

// The recording shown turned a quarter: a phone held upright.
fs::path turned(const fs::path& recording) {
  return dedava::testing::testMedia("turned-" + recording.filename().string(),
                                    {"-i", recording.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
}

// Answers with a picture of the given size and keeps what it was asked.
struct StandInAnalyzer {
  FrameSize analysedSize;
  std::optional<ReframeAnalyzer::AnalyzeRequest> asked;

  DezuzaLiveFraming::PictureAnalyzer function() {
    return [this](const ReframeAnalyzer::AnalyzeRequest& request, const std::stop_token&) {
      asked = request;
      ReframeAnalysis analysis;
      analysis.sourceSize = analysedSize;
      analysis.failedFrames = 3;
      analysis.firstFrame = 0.04;
      return analysis;
    };
  }
};

TEST(LiveFramingAnalyze, AskTheAnalyzerForTheClipWithTheRecordingsSound) {
  StandInAnalyzer analyzer{{1280, 720}, {}};
  const std::vector<ReframeAnalysis::TextLine> lines = {{FrameRect(0.1, 0.05, 0.5, 0.05), "Keynote", 0.9}};
  const Request request{"/previews/copy.mp4", 42.5, 12, "/recordings/talk.mov", 900, {}, {}};

  const auto analysis = DezuzaLiveFraming::analyze(request, lines, {}, analyzer.function());

  ASSERT_TRUE(analyzer.asked);
  EXPECT_EQ(analyzer.asked->url, fs::path("/previews/copy.mp4"));
  EXPECT_EQ(analyzer.asked->start, 42.5);
  EXPECT_EQ(analyzer.asked->duration, 12.0);
  EXPECT_EQ(analyzer.asked->recurringText, lines);
  EXPECT_EQ(analyzer.asked->audio, fs::path("/recordings/talk.mov"));
  EXPECT_EQ(analyzer.asked->audioStart, 42.5);
  EXPECT_FALSE(analyzer.asked->progress);
  EXPECT_EQ(analysis.sourceSize, (FrameSize{1280, 720}));  // no original size: as analysed
  EXPECT_EQ(analysis.failedFrames, 3);
}

TEST(LiveFramingAnalyze, APreviewCopysAnalysisReportsTheRecordingsPictureSize) {
  struct Case {
    std::string name;
    FrameSize analysed;
    FrameSize originalSize;
    std::optional<fs::path> originalURL;
    FrameSize expected;
  };
  // The recording's size as its record keeps it is what a cut of it shows
  // only for square pixels; the probe tells the shown size, turned and made
  // square as a cut has it (a turned anamorphic picture is cut 810 × 1440).
  const Case cases[] = {
      {"square pixels, landscape", {192, 108}, {384, 216}, squarePixelRecording(), {384, 216}},
      {"square pixels, turned upright", {108, 192}, {216, 384}, turned(squarePixelRecording()), {216, 384}},
      {"anamorphic", {1280, 720}, {1440, 1080}, anamorphicRecording(), {1920, 1080}},
      {"anamorphic, turned upright", {720, 1280}, {1080, 1440}, turned(anamorphicRecording()), {810, 1440}},
      {"no recording to probe", {1280, 720}, {1440, 1080}, std::nullopt, {1440, 1080}},
  };
  for (const auto& c : cases) {
    StandInAnalyzer analyzer{c.analysed, {}};
    const Request request{"/previews/copy.mp4", 0, 4, "/recordings/talk.mov", 60, c.originalSize, c.originalURL};
    const auto analysis = DezuzaLiveFraming::analyze(request, {}, {}, analyzer.function());
    EXPECT_EQ(analysis.sourceSize, c.expected) << c.name;
    EXPECT_EQ(analysis.failedFrames, 3) << c.name;
    EXPECT_EQ(analysis.firstFrame, 0.04) << c.name;
  }
}

TEST(LiveFramingAnalyze, AProbeErrorFailsTheAnalysis) {
  dedava::testing::ScratchFolder folder("framing-probe");
  const fs::path notMedia = folder.write("notes.mp4", "these are not moving pictures");
  StandInAnalyzer analyzer{{1280, 720}, {}};
  const Request request{"/previews/copy.mp4", 0, 4, notMedia, 60, FrameSize{1920, 1080}, notMedia};
  EXPECT_THROW(DezuzaLiveFraming::analyze(request, {}, {}, analyzer.function()), FFmpegError);
}

}  // namespace
}  // namespace dedava::dezuza
