// What one still frame of a clip shows: faces, people, text lines and how
// much it looks like a screen capture or slide. Faces and upper bodies come
// from OpenCV's Haar cascades (Debian's opencv-data), whole bodies from its
// HOG people detector, text lines from Tesseract with English data. Every
// rectangle is normalised to the frame, origin at the top-left.
#pragma once

#include "media/video_frames.h"
#include "reframing/reframe_analysis.h"

#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava::ReframeAnalyzer {

using TextLine = ReframeAnalysis::TextLine;
using Sample = ReframeAnalysis::Sample;

// A detector could not run (its model files are missing or it failed).
class DetectorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ends the worker threads OpenCV keeps for the detectors (its task
// scheduler's pool, which outlives every analysis and would outlive main)
// and waits for them to go; a detector asked later runs on its caller's
// thread alone. For the end of a program, once no analysis runs: a loop
// still running keeps the workers, and that is logged. True when they ended.
bool endWorkerThreads();

// For the tests of a program's end: leaves behind, as a stopped analysis
// leaves the detector of its frame, a detector named `name` in the log that
// stays inside one of OpenCV's parallel loops, deaf to its stop, until
// `released` (called from the loop's threads) answers true; an empty one
// never does. Returns once the detector is inside the loop.
void leaveADetectorInItsLoop(std::string name, std::function<bool()> released = {});

// Sample times of a stretch: every 0.5 s from 0.1 s after its start, the last
// 0.1 s before its end.
std::vector<double> sampleTimes(double start, double end);

// Frontal faces (Haar cascade).
std::vector<FrameRect> faceBoxes(const VideoFrame& frame);
// Upper bodies (Haar cascade).
std::vector<FrameRect> upperBodyBoxes(const VideoFrame& frame);
// Whole standing bodies (HOG people detector).
std::vector<FrameRect> wholeBodyBoxes(const VideoFrame& frame);
// The whole bodies, then each upper body that no whole body overlaps by more
// than 0.6 of the smaller area.
std::vector<FrameRect> mergedPeople(const std::vector<FrameRect>& wholeBodies, const std::vector<FrameRect>& upperBodies);

// Text lines with the recogniser's confidence (0…1), retried as
// `readLinesRetrying` does. The stop token reaches the recogniser.
std::vector<TextLine> readLines(const VideoFrame& frame, const std::stop_token& stopToken = {});
// Up to three attempts, sleeping 0.4 s and 0.8 s between them; a
// cancellation is never retried, and the sleeps end at a stop.
std::vector<TextLine> readLinesRetrying(const std::function<std::vector<TextLine>()>& attempt,
                                        const std::stop_token& stopToken);

// The measures behind screen-likeness, each a share 0…1 of the picture.
struct ScreenFeatures {
  double flatShare = 0;     // pixels no different from their right and lower neighbours
  double paletteShare = 0;  // pixels in the six most common coarse colours
  double textShare = 0;     // area of confidently read text lines
};
ScreenFeatures screenFeatures(const VideoFrame& frame);

// How much the frame looks like a screen capture, slide, chart or document
// (0…1): flat areas of few colours, or text on few colours.
double screenLikeness(const VideoFrame& frame, const std::vector<TextLine>& text);

// One full pass: faces, people and, when asked, text and screen-likeness.
Sample detect(const VideoFrame& frame, double time, bool readText, const std::stop_token& stopToken = {});

// Faces inside a rectangle of the frame (grown by 10 % a side, cut to the
// frame), in whole-frame coordinates.
std::vector<FrameRect> faces(const FrameRect& rect, const VideoFrame& frame);

// The samples of the shots with faces added from a closer look inside the
// camera overlay `cam`. `fetch` gives the frame at a time in the source;
// a frame that cannot be fetched or searched leaves its sample as it was.
// Throws CancelledError only.
std::vector<ReframeAnalysis::Shot> withCamFaces(const std::vector<ReframeAnalysis::Shot>& shots, const FrameRect& cam,
                                                const std::function<VideoFrame(double sourceTime)>& fetch,
                                                double start, const std::stop_token& stopToken = {});

// The faces of a sample, then a head estimate for each person without one.
std::vector<FrameRect> camAnchors(const Sample& sample);

}  // namespace dedava::ReframeAnalyzer
