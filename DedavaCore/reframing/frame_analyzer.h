// The whole picture analysis of one clip, a time range of a video file:
// shots from the shot detector, frames sampled in every shot and looked at
// one at a time under a stall limit, small grey copies for the layout and
// overlay detectors, a camera overlay with the faces inside it, on-screen
// speakers, the picture inside black bars and the first frame of a cut.
// One call is one run; nothing is kept between runs.
#pragma once

#include "media/video_frames.h"
#include "reframing/active_speaker.h"
#include "reframing/analyzer_time_limit.h"
#include "reframing/frame_detectors.h"
#include "reframing/reframe_analysis.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace dedava::ReframeAnalyzer {

// The per-frame detector: the frame and its time on the clip's clock in, the
// frame's sample out. Runs on a worker thread; the token asks it to stop.
using Look = std::function<Sample(const VideoFrame& frame, double time, const std::stop_token& stopToken)>;
using ProgressCallback = std::function<void(double fraction)>;

// The stall limit of a frame.
constexpr double stallLimit = 180;

struct AnalyzeRequest {
  std::filesystem::path url;
  double start = 0;
  std::optional<double> duration;  // none: to the end of the file
  std::vector<TextLine> recurringText;
  std::optional<std::filesystem::path> audio;  // none: the video file
  std::optional<double> audioStart;            // none: `start`
  ProgressCallback progress;                   // may be empty; called from any thread
};

// The analysis with the full detector (text read on every frame) and the
// stall limit of 180 s. Throws AnalyzeError, the shot detector's and the
// speaker finder's errors, VideoFrameError openFailed and CancelledError.
ReframeAnalysis analyze(const AnalyzeRequest& request, const std::stop_token& stopToken = {});
// The same with another per-frame detector and stall limit.
ReframeAnalysis analyze(const AnalyzeRequest& request, double stallLimit, const Look& look,
                        const std::stop_token& stopToken = {},
                        ActiveSpeaker::ScorerSource& speakerScorer = ActiveSpeaker::sharedScorer());

// The length of the file's picture track as analyze reads it, seconds; 0
// when the file does not say. Only opens the track, as a probe does, so a
// caller can check a clip's range before any frame is read. Throws as
// analyze does on opening.
double recordingSeconds(const std::filesystem::path& url, const std::stop_token& stopToken = {});

// The cuts that bound shots: those after 0 and no later than half a second
// before the end, in order.
std::vector<double> keptCuts(const std::vector<double>& cuts, double duration);

}  // namespace dedava::ReframeAnalyzer
