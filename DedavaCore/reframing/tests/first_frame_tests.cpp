/*
 * Checks the distance from a chosen start to the first frame shown at or after it. Tables cover
 * the two parts: leadBetween compares the first sample's time with the one ffmpeg gives, and
 * frameAfter searches the sample times with that lead. The last test puts them together through
 * firstFrame and compares the result with the frame times ffprobe lists for a clip that has an
 * edit list.
 */
#include "reframing/first_frame.h"

#include "foundation/process.h"
#include "media/ffmpeg_tool.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <sstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace ReframeAnalyzer;

// A B-frame clip cut by stream copy away from a key frame, so that its
// picture track starts with an edit list over samples that are not shown.
fs::path editedClip() {
  // A key frame is due every 25 frames, which is one second here, so the cut at 0.5 s falls
  // between two of them.
  fs::path source = testing::testMedia("first-frame-source.mp4",
                                       {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-c:v",
                                        "libx264", "-bf", "3", "-g", "25", "-pix_fmt", "yuv420p"});
  return testing::testMedia("first-frame-edited.mp4", {"-ss", "0.5", "-i", source.string(), "-c", "copy"});
}

std::vector<double> ffprobeFrameTimes(const fs::path& file) {
  ProcessSpec spec;
  spec.executable = "ffprobe";
  spec.arguments = {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0",
                    file.string()};
  spec.standardOutput.mode = OutputMode::capture;
  auto result = runProcess(spec);
  // A fatal assertion cannot be used in a function that returns a value. A failed run is recorded
  // here, and the caller's check on the number of frames stops the test.
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  std::vector<double> times;
  std::istringstream lines(result.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    // Other lines are skipped, since std::stod throws on text that holds no number.
    if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-')) {
      times.push_back(std::stod(line));
    }
  }
  return times;
}

TEST(FirstFrame, LeadTable) {
  struct Case {
    double firstSample;
    std::optional<double> ffmpeg;
    double lead;
  };
  // A difference of 0.4 ms counts as no lead while 1 ms counts in full. A first sample before zero
  // has none, even 0.1 s away from ffmpeg's time, and neither has a file without a time from
  // ffmpeg.
  for (const Case& c : {Case{1.0, 1.0, 0}, Case{1.0004, 1.0, 0}, Case{1.001, 1.0, 0.001}, Case{-0.2, -0.3, 0},
                        Case{1.0, std::nullopt, 0}}) {
    EXPECT_NEAR(leadBetween(c.firstSample, c.ffmpeg), c.lead, 1e-12) << c.firstSample;
  }
}

TEST(FirstFrame, FrameAfterTable) {
  // The times are deliberately out of order, as B-frames are stored, and the sample at -0.08 is
  // marked as not shown.
  SampleTimes samples = {{-0.08, false}, {0.0, true}, {0.12, true}, {0.04, true}, {0.08, true}};
  struct Case {
    double from;
    double lead;
    double distance;
  };
  // From -0.5 the distance is 0.5, to the frame at 0 and not to the hidden one. From 0.0402 the
  // frame 0.2 ms earlier still counts as a match. A lead of 0.04 raises the distance from 0.05
  // from 0.03 to 0.07, and past the last frame the result is 0.
  for (const Case& c : {Case{0.04, 0, 0}, Case{0.05, 0, 0.03}, Case{0.0402, 0, 0},
                        Case{-0.5, 0, 0.5}, Case{0.05, 0.04, 0.07}, Case{0.2, 0, 0}}) {
    EXPECT_NEAR(frameAfter(samples, c.from, c.lead), c.distance, 1e-9) << c.from << " lead " << c.lead;
  }
  EXPECT_EQ(frameAfter({}, 1, 0), 0);
}

TEST(FirstFrame, MatchesTheFramesFfprobeListsOnAnEditedBFrameClip) {
  fs::path file = editedClip();
  std::vector<double> listed = ffprobeFrameTimes(file);
  ASSERT_GT(listed.size(), 20u);
  VideoFrameReader track(file);
  SampleTimes samples = track.sampleTimes();
  for (double from : {0.0, 0.04, 0.4, 0.41, 0.43, 1.0, 1.019}) {
    // The half millisecond lets a frame listed a hair before the start count as lying on it.
    auto next = std::find_if(listed.begin(), listed.end(), [&](double time) { return time >= from - 0.0005; });
    ASSERT_NE(next, listed.end());
    EXPECT_NEAR(firstFrame(track, file, from), *next - from, 0.001) << "from " << from;
    // Without ffmpeg the lead is 0 and the frame layer's clock alone decides.
    EXPECT_NEAR(firstFrame(samples, file, from, std::nullopt), frameAfter(samples, from, 0), 1e-12);
  }
  auto ffmpeg = FFmpegTool::locate("ffmpeg");
  ASSERT_TRUE(ffmpeg) << "ffmpeg is needed; install Debian's ffmpeg package.";
  EXPECT_EQ(cutterLead(samples, file, 0, ffmpeg), 0);
  EXPECT_EQ(cutterLead(samples, file, 0, std::nullopt), 0);
}

}  // namespace
}  // namespace dedava
