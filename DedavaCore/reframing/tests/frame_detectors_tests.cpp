/*
 * Runs the face, people, text and screen detectors on pictures with known content, and checks the
 * arithmetic around them: sample times, merged boxes, retries and the search inside a camera
 * window. The helpers draw slides and charts with ffmpeg or take photographs and street video, and
 * hand them over as a VideoFrame. Rectangles are fractions of the frame measured from its top left
 * corner, so the expected places are pixel positions divided by the frame's width and height.
 * Results of real detectors are held to ranges, while computed ones are compared closely.
 */
#include "reframing/frame_detectors.h"

#include "foundation/cancellation.h"
#include "reframing/overlay_detector.h"
#include "reframing/recurring_text.h"
#include "reframing/tests/grey_frames.h"
#include "testsupport/reframe_clips.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace ReframeAnalyzer;

using testing::testPicture;

fs::path pedestrians() {
  fs::path file = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";
  // The failure is recorded and the path still returned, since a function with a return value
  // cannot use the fatal form. The read that follows then fails as well.
  if (!fs::exists(file)) ADD_FAILURE() << "vtest.avi is missing; install Debian's opencv-doc package.";
  return file;
}

// Opens the file anew on each call and returns the frame by value, so nothing depends on the
// reader afterwards.
VideoFrame still(const fs::path& file, double seconds = 0) { return VideoFrameReader(file).frameAt(seconds); }

const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Builds one drawtext filter, which callers join with commas. The words go between single quotes
// unescaped, so they must not contain a quote.
std::string text(const std::string& words, int x, int y, int size, const std::string& colour = "black") {
  return "drawtext=fontfile=" + font + ":text='" + words + "':x=" + std::to_string(x) + ":y=" + std::to_string(y) +
         ":fontsize=" + std::to_string(size) + ":fontcolor=" + colour;
}

// One still picture drawn by ffmpeg.
VideoFrame drawn(const std::string& name, const std::string& background, const std::string& filters) {
  return still(testing::testMedia(name, {"-f", "lavfi", "-i", "color=c=" + background + ":size=1280x720:duration=0.1",
                                         "-vf", filters, "-frames:v", "1"}));
}

VideoFrame slide() {
  return drawn("slide.png", "white",
               text("Quarterly results", 80, 80, 64) + "," + text("Revenue grew by twelve percent", 80, 260, 44) + "," +
                   text("Costs stayed flat since spring", 80, 360, 44));
}

VideoFrame chart() {
  std::string bars;
  for (int i = 0; i < 5; ++i) {
    // The bars grow from 120 to 440 pixels. Each top is 620 minus the height, so that all of them
    // stand on the axis drawn at y = 620.
    int height = 120 + 80 * i;
    bars += "drawbox=x=" + std::to_string(200 + 180 * i) + ":y=" + std::to_string(620 - height) +
            ":w=120:h=" + std::to_string(height) + ":color=0x3366cc:t=fill,";
  }
  return drawn("chart.png", "white",
               bars + "drawbox=x=150:y=620:w=1000:h=3:color=black:t=fill," + text("Sales by year", 480, 40, 48));
}

TEST(FrameDetectors, SampleTimes) {
  struct Case {
    double start, end;
    std::vector<double> times;
  };
  // Samples start 0.1 s in, follow every 0.5 s and end 0.1 s before the end. A regular sample too
  // close to the last is left out: in 0 to 1.9 the one at 1.6 gives way to 1.8, but in 0 to 2 it
  // stays beside 1.9. A span of 0.4 s gets its middle, and an empty one its start.
  for (const Case& c : {Case{0, 1, {0.1, 0.6, 0.9}}, Case{0, 2, {0.1, 0.6, 1.1, 1.6, 1.9}},
                        Case{0, 1.9, {0.1, 0.6, 1.1, 1.8}}, Case{0, 0.4, {0.2}}, Case{3, 3, {3}}}) {
    auto times = sampleTimes(c.start, c.end);
    ASSERT_EQ(times.size(), c.times.size()) << c.start << "…" << c.end;
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.times[i], 1e-9);
  }
}

TEST(FrameDetectors, PeopleMergeAndCamAnchors) {
  FrameRect whole(0.1, 0.1, 0.4, 0.8);
  struct Case {
    FrameRect upper;
    bool appended;
  };
  // Inside, exactly 0.6 of the smaller area, apart.
  for (const Case& c : {Case{FrameRect(0.2, 0.1, 0.2, 0.3), false}, Case{FrameRect(0.42, 0.1, 0.2, 0.3), true},
                        Case{FrameRect(0.7, 0.1, 0.2, 0.3), true}}) {
    // The second box spans 0.42 to 0.62 across and the whole body ends at 0.5, so 0.08 of its 0.2
    // width is shared. That is 0.4 of its area, too little to be taken for the same person.
    auto people = mergedPeople({whole}, {c.upper});
    EXPECT_EQ(people.size(), c.appended ? 2u : 1u);
    EXPECT_EQ(people[0], whole);
  }

  Sample sample;
  sample.faces = {FrameRect(0.2, 0.15, 0.1, 0.15)};
  sample.people = {FrameRect(0.1, 0.1, 0.4, 0.8), FrameRect(0.6, 0.2, 0.3, 0.6)};
  // Faces come first as they are. The first person contains the face and adds nothing. The second
  // gets a head-sized box at the top centre of the body: 0.4 of the width 0.3 is 0.12, 0.25 of the
  // height 0.6 is 0.15, and the left edge is 0.75 - 0.06 = 0.69.
  auto anchors = camAnchors(sample);
  ASSERT_EQ(anchors.size(), 2u);
  EXPECT_EQ(anchors[0], sample.faces[0]);
  EXPECT_NEAR(anchors[1].minX(), 0.69, 1e-9);
  EXPECT_NEAR(anchors[1].minY(), 0.2, 1e-9);
  EXPECT_NEAR(anchors[1].width(), 0.12, 1e-9);
  EXPECT_NEAR(anchors[1].height(), 0.15, 1e-9);
}

TEST(FrameDetectors, ReadLinesRetries) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    int failures;
    bool succeeds;
    double waited;
  };
  // At most three attempts are made, with 1.2 s of waiting in total between them. Two failures
  // still end in a result, while a third lets the detector's error through.
  for (const Case& c : {Case{0, true, 0}, Case{2, true, 1.2}, Case{3, false, 1.2}}) {
    int calls = 0;
    auto attempt = [&]() -> std::vector<TextLine> {
      if (++calls <= c.failures) throw DetectorError("busy");
      return {TextLine{FrameRect(0, 0, 0.5, 0.1), "hello", 0.9}};
    };
    auto begun = Clock::now();
    if (c.succeeds) {
      EXPECT_EQ(readLinesRetrying(attempt, {}).size(), 1u);
    } else {
      EXPECT_THROW(readLinesRetrying(attempt, {}), DetectorError);
    }
    double waited = std::chrono::duration<double>(Clock::now() - begun).count();
    // Only a lower bound is checked, because a busy machine can make the waits longer.
    EXPECT_GE(waited, c.waited - 0.01) << c.failures;
    EXPECT_EQ(calls, std::min(c.failures + 1, 3));
  }
  int calls = 0;
  // A cancellation is not a detector failure, so it must pass through after one attempt.
  EXPECT_THROW(readLinesRetrying([&]() -> std::vector<TextLine> { ++calls; throw CancelledError(); }, {}), CancelledError);
  EXPECT_EQ(calls, 1);
  std::stop_source stop;
  stop.request_stop();
  // With the stop already requested, either the detector's error or a cancellation may come out.
  // What matters is that the call throws.
  EXPECT_THROW(readLinesRetrying([]() -> std::vector<TextLine> { throw DetectorError("busy"); }, stop.get_token()),
               std::exception);
}

TEST(FrameDetectors, TheAstronautsFace) {
  auto found = faceBoxes(still(testPicture("astronaut.png")));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_GT(found[0].midX(), 0.3);
  EXPECT_LT(found[0].midX(), 0.6);
  EXPECT_GT(found[0].midY(), 0.1);
  EXPECT_LT(found[0].midY(), 0.45);
  EXPECT_GT(found[0].height(), 0.1);
}

TEST(FrameDetectors, PeopleOnAStreet) {
  int framesWithPeople = 0;
  for (double seconds : {2.0, 10.0, 30.0}) {
    // The last argument turns text reading off, which leaves readText false and the screen score
    // at 0.
    Sample sample = detect(still(pedestrians(), seconds), seconds, false);
    EXPECT_FALSE(sample.readText);
    EXPECT_EQ(sample.screenLike, 0);
    if (!sample.people.empty()) ++framesWithPeople;
    // Fractions of width and height have different scales, so they are turned back into pixels of
    // the 768 by 576 picture before a person is required to be taller than wide. A box of 0.1 by
    // 0.2 is 76.8 by 115.2 pixels.
    for (const FrameRect& person : sample.people) EXPECT_GT(person.height() * 576, person.width() * 768);
  }
  EXPECT_EQ(framesWithPeople, 3);
}

TEST(FrameDetectors, TextLinesOfASlide) {
  auto lines = readLines(slide());
  std::vector<std::string> expected = {"Quarterly results", "Revenue grew by twelve percent",
                                       "Costs stayed flat since spring"};
  // Fatal, because the loop below uses the same index for both lists. It also expects the lines
  // from top to bottom.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Allows for a misread letter or so, which text recognition can produce even on a clear slide.
    EXPECT_GE(similarity(lines[i].text, expected[i]), 0.9) << lines[i].text;
    EXPECT_GT(lines[i].confidence, 0.7);
    EXPECT_LE(lines[i].confidence, 1.0);
    EXPECT_NEAR(lines[i].bounds.minX(), 80.0 / 1280, 0.02);
  }
  EXPECT_NEAR(lines[1].bounds.minY(), 260.0 / 720, 0.03);
}

TEST(FrameDetectors, ScreenLikeness) {
  struct Case {
    std::string name;
    VideoFrame frame;
    bool screen;
  };
  // Documents must score at least 0.7 and photographs below 0.1, so a score between the two fails
  // for either kind.
  std::vector<Case> cases = {{"page", still(testPicture("page.png")), true},
                             {"slide", slide(), true},
                             {"chart", chart(), true},
                             {"astronaut", still(testPicture("astronaut.png")), false},
                             {"street 5 s", still(pedestrians(), 5), false},
                             {"street 40 s", still(pedestrians(), 40), false}};
  for (const Case& c : cases) {
    Sample sample = detect(c.frame, 1.5, true);
    EXPECT_TRUE(sample.readText);
    EXPECT_EQ(sample.time, 1.5);
    auto features = screenFeatures(c.frame);
    if (c.screen) {
      EXPECT_GE(sample.screenLike, 0.7) << c.name << " flat " << features.flatShare << " palette "
                                        << features.paletteShare;
    } else {
      EXPECT_LT(sample.screenLike, 0.1) << c.name << " flat " << features.flatShare << " palette "
                                        << features.paletteShare;
    }
  }
}

// The astronaut in a 240-pixel window at the right edge of a grey frame.
VideoFrame astronautAtTheEdge() {
  return still(testing::testMedia(
      "astronaut-edge.png", {"-f", "lavfi", "-i", "color=c=gray:size=1280x720:duration=0.1", "-i",
                             testPicture("astronaut.png").string(), "-filter_complex",
                             "[1]scale=240:240[a];[0][a]overlay=1040:60", "-frames:v", "1"}));
}

TEST(FrameDetectors, FacesInsideARectangle) {
  VideoFrame frame = astronautAtTheEdge();
  // The same place as the overlay at 1040, 60 with a side of 240 pixels, as fractions of 1280 by
  // 720.
  FrameRect window(1040.0 / 1280, 60.0 / 720, 240.0 / 1280, 240.0 / 720);
  auto found = faces(window, frame);
  ASSERT_EQ(found.size(), 1u);
  // The face must be given in coordinates of the whole frame, not of the rectangle that was
  // searched.
  EXPECT_TRUE(window.contains(FramePoint{found[0].midX(), found[0].midY()}));
  // The lower left quarter is plain grey. The rectangle after it starts at 1.5, beyond the right
  // edge, and must give no faces instead of an error.
  EXPECT_TRUE(faces(FrameRect(0, 0.5, 0.5, 0.5), frame).empty());
  EXPECT_TRUE(faces(FrameRect(1.5, 0.5, 0.2, 0.2), frame).empty());
}

// The speaker finder searches frames the analysis searched before: a picture
// seen again gets the faces of its first search, and never those of another.
TEST(FrameDetectors, APictureSeenAgainHasItsOwnFaces) {
  const VideoFrame astronaut = still(testPicture("astronaut.png"));
  const VideoFrame atTheEdge = astronautAtTheEdge();
  // The copy keeps the size of the other picture and differs only in its pixels, so faces
  // remembered by size alone would be the wrong ones here.
  VideoFrame grey = atTheEdge;
  std::fill(grey.bgra.begin(), grey.bgra.end(), std::uint8_t(128));
  const auto first = faceBoxes(astronaut);
  const auto edge = faceBoxes(atTheEdge);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_LT(first[0].midX(), 0.6);
  EXPECT_GT(edge[0].midX(), 0.8);
  // The three pictures take turns, so each is searched again after two others have come between,
  // and its boxes must equal those of its first search exactly.
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(faceBoxes(grey).empty()) << round;
    EXPECT_EQ(faceBoxes(atTheEdge), edge) << round;
    EXPECT_EQ(faceBoxes(astronaut), first) << round;
  }
}

TEST(FrameDetectors, WithCamFaces) {
  VideoFrame frame = astronautAtTheEdge();
  FrameRect cam(1040.0 / 1280, 60.0 / 720, 240.0 / 1280, 240.0 / 720);
  // Its centre, 0.875 across and 0.24 down, lies inside the window, so the first sample already
  // has its face.
  FrameRect already(0.85, 0.2, 0.05, 0.08);
  ReframeAnalysis::Shot shot{0, 3, {}};
  shot.samples.push_back(Sample{0.5, {already}, {}, {}, false, 0});
  shot.samples.push_back(Sample{1.0, {}, {}, {}, false, 0});
  shot.samples.push_back(Sample{1.5, {}, {}, {}, false, 0});
  std::vector<double> fetched;
  auto fetch = [&](double time) {
    fetched.push_back(time);
    // Fails for the third sample alone. A frame that cannot be read must leave its sample
    // unchanged and not end the whole pass.
    if (time > 11.2) throw VideoFrameError(VideoFrameError::Kind::noFrame, "clip.mp4", "");
    return frame;
  };
  // The last number is added to the sample times before fetching: 1.0 and 1.5 become 11.0 and
  // 11.5.
  auto shots = withCamFaces({shot}, cam, fetch, 10);
  EXPECT_EQ(fetched, (std::vector<double>{11.0, 11.5}));  // none for the sample with a face in the window
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].samples[0], shot.samples[0]);
  ASSERT_EQ(shots[0].samples[1].faces.size(), 1u);
  EXPECT_TRUE(cam.contains(FramePoint{shots[0].samples[1].faces[0].midX(), shots[0].samples[1].faces[0].midY()}));
  EXPECT_EQ(shots[0].samples[2], shot.samples[2]);

  // A face found in the grown crop but centred outside the window is not added.
  FrameRect corner(cam.minX(), cam.minY(), cam.width() * 0.3, cam.height() * 0.3);
  // This window is the top left 72 by 72 pixels of the camera picture, too small to hold the
  // centre of the face.
  auto outside = withCamFaces({shot}, corner, [&](double) { return frame; }, 0);
  EXPECT_TRUE(outside[0].samples[1].faces.empty());

  std::stop_source stop;
  stop.request_stop();
  // Unlike a frame that cannot be read, a stop must not be swallowed. It has to reach the caller.
  EXPECT_THROW(withCamFaces({shot}, cam, fetch, 0, stop.get_token()), CancelledError);
}

TEST(FrameDetectors, OneFacecamAroundARealFace) {
  // A still slide with a bordered camera window in its top-right corner whose
  // picture (the astronaut) moves a little from frame to frame.
  testing::GreyClip clip(
      "facecam-close.mp4",
      {"-f", "lavfi", "-i", "color=c=0xe0e0e0:size=1280x720:rate=5:duration=6", "-loop", "1", "-framerate", "5", "-i",
       testPicture("astronaut.png").string(), "-filter_complex",
       "[1]crop=280:280:x='100+20*sin(t*3)':y='20+15*cos(t*2)',scale=300:300[cam];"
       "[0]drawtext=fontfile=" + font + ":text='Agenda':x=100:y=100:fontsize=60,"
       "drawbox=x=936:y=36:w=308:h=308:color=black:t=4[back];[back][cam]overlay=940:40:shortest=1",
       "-c:v", "libx264", "-crf", "16", "-pix_fmt", "yuv420p"},
      true);
  // Six seconds at 5 frames a second make about 30 frames. The lower bound makes sure that the
  // detector has enough movement to work on.
  ASSERT_GE(clip.frames.size(), 20u);
  std::vector<std::vector<FrameRect>> anchors;
  for (const VideoFrame& picture : clip.pictures) {
    Sample sample;
    sample.faces = faceBoxes(picture);
    // One list is added for each picture, even when no face was found, so that the lists stay in
    // step with the clip's frames. No people are set, so the anchors are the faces themselves.
    anchors.push_back(camAnchors(sample));
  }
  auto found = OverlayDetector::facecams(clip.frames, clip.width, clip.height, anchors);
  ASSERT_EQ(found.size(), 1u);
  // The expected window includes the border: the picture of 300 pixels at 940, 40 has 4 pixels of
  // black on each side, which gives 308 pixels from 936, 36.
  FrameRect window(936.0 / 1280, 36.0 / 720, 308.0 / 1280, 308.0 / 720);
  EXPECT_NEAR(found[0].bounds.minX(), window.minX(), 0.02);
  EXPECT_NEAR(found[0].bounds.minY(), window.minY(), 0.03);
  EXPECT_NEAR(found[0].bounds.maxX(), window.maxX(), 0.02);
  EXPECT_NEAR(found[0].bounds.maxY(), window.maxY(), 0.03);
}

}  // namespace
}  // namespace dedava
