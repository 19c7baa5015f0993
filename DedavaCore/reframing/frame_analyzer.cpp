/*
 * Runs the whole picture analysis of a clip: finds the cuts, looks at sampled frames of each shot,
 * then searches the collected frames for what holds over the whole clip. `analyze` drives a `Run`,
 * whose `shot` sends each sample time through `frameAt` and `analysed` and then stores the shot
 * with `close`. Small grey copies gathered on the way feed the divider, picture-bounds and facecam
 * searches. Times inside the analysis count from the clip's start; `request.start` is added where
 * a frame is read.
 */
#include "reframing/frame_analyzer.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "foundation/format.h"
#include "reframing/first_frame.h"
#include "reframing/layout_detectors.h"
#include "reframing/overlay_detector.h"
#include "reframing/reframe_planner.h"
#include "reframing/shot_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava::ReframeAnalyzer {

namespace {

// A cut in the last half second is ignored, so no tiny shot is left at the end: in a 10 s clip a
// cut at 9.5 is kept, one at 9.6 is not.
constexpr double endMargin = 0.5;
// Shared by all grey copies, so two of them have the same size exactly when their heights agree.
constexpr int greyWidth = 480;
constexpr std::size_t camFrameCap = 30;
constexpr std::size_t dividerFrameCap = 8;
constexpr std::size_t refinedRegions = 3;
constexpr double anchorOverlap = 0.3;

void checkCancellation(const std::stop_token& stopToken) {
  if (stopToken.stop_requested()) throw CancelledError();
}

// Grey copies spread over the whole clip, with the people seen in each.
struct CamFrames {
  // `frames`, `anchors` and `times` run in parallel: entry k of each belongs to the same picture.
  std::vector<GreyFrame> frames;
  std::vector<std::vector<FrameRect>> anchors;
  std::vector<double> times;
  // Minus infinity lets the first analysed frame qualify whatever the spacing.
  double lastTime = -std::numeric_limits<double>::infinity();
  int height = 0;

  // The frames of the latest frame's size, which is the size handed on; a
  // picture that changed size part way leaves the others out.
  CamFrames handedOver() const {
    CamFrames out;
    out.height = height;
    for (std::size_t k = 0; k < frames.size(); ++k) {
      if (frames[k].size() != static_cast<std::size_t>(greyWidth) * height) continue;
      out.frames.push_back(frames[k]);
      out.anchors.push_back(anchors[k]);
      out.times.push_back(times[k]);
    }
    return out;
  }
};

// The working state of one shot.
struct ShotWork {
  double start = 0;
  double end = 0;
  std::vector<Sample> samples;
  std::vector<GreyFrame> dividerFrames;
  int dividerHeight = 0;
  std::optional<BarTally> tally;
};

struct Run {
  // The references are not owned: the request, detector, stop token and reader must outlive the
  // run. `analyze` fills the members by position, so their order here must match its initializer.
  const AnalyzeRequest& request;
  double duration;
  double stallLimit;
  const Look& look;
  const std::stop_token& stopToken;
  VideoFrameReader& reader;
  ReframeAnalysis result;
  CamFrames cam;
  int failedFrames = 0;
  std::string lastFailure = "unknown";

  void report(double fraction) const {
    if (request.progress) request.progress(fraction);
  }

  void analysed(ShotWork& shot, std::size_t index, std::size_t stride, const VideoFrame& frame, Sample sample,
                double t) {
    shot.samples.push_back(sample);
    // Keeps the aspect ratio: a 1920 × 1080 frame becomes 480 × 270.
    int h = static_cast<int>(std::lround(frame.height * static_cast<double>(greyWidth) / frame.width));
    GreyFrame copy = grey(frame, greyWidth, h);
    // Spreads up to 30 frames over the clip, at least a second apart: every 20 s for a 600 s clip,
    // every second for a 12 s one.
    double spacing = std::max(duration / 30, 1.0);
    bool camFrame = t - cam.lastTime >= spacing && cam.frames.size() < camFrameCap;
    // The first divider frame fixes the height for the shot; frames of another height are passed
    // over, since the divider search takes one size for all.
    bool dividerFrame = index % stride == 0 && shot.dividerFrames.size() < dividerFrameCap &&
                        (shot.dividerFrames.empty() || shot.dividerHeight == h);
    // The tally takes the height of the shot's first analysed frame and skips copies of another
    // height.
    if (!shot.tally) shot.tally.emplace(greyWidth, h);
    if (shot.tally->height == h) shot.tally->add(copy);
    if (dividerFrame) {
      shot.dividerFrames.push_back(copy);
      shot.dividerHeight = h;
    }
    // Must come after the tally and the divider frames, because it moves `copy` away.
    if (camFrame) {
      cam.frames.push_back(std::move(copy));
      cam.anchors.push_back(camAnchors(sample));
      cam.times.push_back(t);
      cam.lastTime = t;
      cam.height = h;
    }
  }

  void frameAt(ShotWork& shot, std::size_t index, std::size_t stride, double t) {
    checkCancellation(stopToken);
    try {
      VideoFrame frame = reader.frameAt(request.start + t, 1920);
      const Look& detector = look;
      // The closure holds its own copies of the detector, frame and time, so it refers to nothing
      // on this stack frame.
      Sample sample = answered<Sample>(
          stallLimit, [detector, frame, t](std::stop_token token) { return detector(frame, t, token); }, stopToken,
          "the frame detector at " + formatFixed(request.start + t, 1) + " s of " +
              CoreLog::escaped(request.url.filename().string()));
      analysed(shot, index, stride, frame, std::move(sample), t);
    } catch (const CancelledError&) {
      // Cancellation must pass through; the last handler could otherwise count it as a failed
      // frame.
      throw;
    } catch (const AnalyzeError& error) {
      // A stalled detector ends the whole analysis, while other errors cost only this frame.
      if (error.kind() == AnalyzeError::Kind::stalled) throw;
      ++failedFrames;
      lastFailure = error.what();
    } catch (const std::exception& error) {
      ++failedFrames;
      lastFailure = error.what();
    }
    // Reading the shots fills the first third of the progress and the samples the rest: t = 30 of
    // 60 s reports 2/3. Failed frames move it on too.
    if (duration > 0) report(1.0 / 3 + 2.0 / 3 * std::min(t / duration, 1.0));
  }

  void close(ShotWork& shot) {
    // The shot is stored even when all its frames failed, so the list still covers the clip
    // without holes.
    result.shots.push_back({shot.start, shot.end, std::move(shot.samples)});
    if (!shot.dividerFrames.empty()) {
      for (auto [minX, maxX] : dividers(shot.dividerFrames, greyWidth, shot.dividerHeight)) {
        result.dividers.push_back({shot.start, shot.end, minX, maxX});
      }
    }
    if (shot.tally) {
      FrameRect bounds = shot.tally->picture(true);
      // Only bounds smaller than the full frame are recorded; a shot without an entry fills its
      // frame.
      if (!(bounds == FrameRect::unit())) result.pictures.push_back({shot.start, shot.end, bounds});
    }
  }

  void shot(double start, double end) {
    ShotWork work{start, end, {}, {}, 0, std::nullopt};
    std::vector<double> times = sampleTimes(start, end);
    // Rounded up, so the divider frames spread over the shot within their cap: 20 samples give a
    // stride of 3 and seven frames, at indexes 0 to 18. The lower limit of 1 keeps the modulo in
    // `analysed` valid.
    std::size_t stride = std::max<std::size_t>(1, (times.size() + dividerFrameCap - 1) / dividerFrameCap);
    for (std::size_t i = 0; i < times.size(); ++i) frameAt(work, i, stride, times[i]);
    close(work);
  }

  // Faces found inside candidate regions join the people of each cam frame.
  void refineAnchors(CamFrames& frames, const std::vector<FrameRect>& regions) {
    for (std::size_t k = 0; k < frames.frames.size(); ++k) {
      checkCancellation(stopToken);
      std::optional<VideoFrame> frame;
      try {
        frame = reader.frameAt(request.start + frames.times[k], 1920);
      } catch (const VideoFrameError&) {
        // An unreadable frame keeps the anchors it already has.
        continue;
      }
      for (const FrameRect& region : regions) {
        std::vector<FrameRect> found;
        try {
          found = faces(region, *frame);
        } catch (const std::exception&) {
          continue;
        }
        auto& anchors = frames.anchors[k];
        for (const FrameRect& face : found) {
          // The list grows while it is searched, so a face found in two overlapping regions is
          // added once.
          bool known = std::any_of(anchors.begin(), anchors.end(), [&](const FrameRect& anchor) {
            return ReframePlanner::overlap(face, anchor) > anchorOverlap;
          });
          if (!known) anchors.push_back(face);
        }
      }
    }
  }

  // Searches first with the people already seen. Only if that finds nothing are faces looked for
  // inside a few closed regions, which costs another read of each cam frame, and the search
  // repeated with the added anchors.
  void overlaySearch(CamFrames& frames) {
    result.facecams = OverlayDetector::facecams(frames.frames, greyWidth, frames.height, frames.anchors);
    if (result.facecams.empty()) {
      std::vector<FrameRect> regions = OverlayDetector::closedRegions(frames.frames, greyWidth, frames.height);
      if (regions.size() > refinedRegions) regions.resize(refinedRegions);
      if (!regions.empty()) {
        if (!frames.frames.empty()) refineAnchors(frames, regions);
        result.facecams = OverlayDetector::facecams(frames.frames, greyWidth, frames.height, frames.anchors);
      }
    }
    if (!result.facecams.empty()) {
      // The callback passes its time to the reader unchanged; the clip's start is handed over
      // separately.
      result.shots = withCamFaces(
          result.shots, result.facecams.front().bounds, [this](double time) { return reader.frameAt(time, 1920); },
          request.start, stopToken);
    }
  }
};

// The picture track of the clip's file; a file without one is the analysis's
// own error.
void openPicture(std::optional<VideoFrameReader>& reader, const std::filesystem::path& url,
                 const std::stop_token& stopToken) {
  try {
    reader.emplace(url, stopToken);
  } catch (const VideoFrameError& error) {
    if (error.kind() == VideoFrameError::Kind::noVideoTrack) throw AnalyzeError::noVideoTrack();
    throw;
  }
}

}  // namespace

std::vector<double> keptCuts(const std::vector<double>& cuts, double duration) {
  std::vector<double> kept;
  for (double cut : cuts) {
    // A cut at 0 would repeat the first bound and make an empty shot.
    if (cut > 0 && cut <= duration - endMargin) kept.push_back(cut);
  }
  return kept;
}

ReframeAnalysis analyze(const AnalyzeRequest& request, const std::stop_token& stopToken) {
  // Supplies the real detector; the overload below takes any `Look` and its own stall limit.
  Look full = [](const VideoFrame& frame, double time, const std::stop_token& token) {
    return detect(frame, time, true, token);
  };
  return analyze(request, stallLimit, full, stopToken);
}

double recordingSeconds(const std::filesystem::path& url, const std::stop_token& stopToken) {
  std::optional<VideoFrameReader> reader;
  openPicture(reader, url, stopToken);
  return reader->durationSeconds();
}

ReframeAnalysis analyze(const AnalyzeRequest& request, double limit, const Look& look, const std::stop_token& stopToken,
                        ActiveSpeaker::ScorerSource& speakerScorer) {
  std::optional<VideoFrameReader> reader;
  openPicture(reader, request.url, stopToken);
  // Without a given duration the clip runs to the end of the recording: 100 s with a start of 30
  // leaves 70.
  double duration = request.duration ? *request.duration : reader->durationSeconds() - request.start;
  Run run{request, duration, limit, look, stopToken, *reader, {}, {}, 0, "unknown"};
  run.result.sourceSize = {static_cast<double>(reader->uprightWidth()), static_cast<double>(reader->uprightHeight())};

  ShotDetector::ProgressCallback shotProgress;
  if (request.progress) shotProgress = [&request](double fraction) { request.progress(fraction / 3); };
  auto reading = ShotDetector::read(request.url, request.start, duration, shotProgress, stopToken);
  // Neighbouring bounds make one shot each: cuts at 4 and 9.8 in a 10 s clip give 0, 4, 10 and so
  // two shots.
  std::vector<double> bounds{0};
  for (double cut : keptCuts(ShotDetector::cuts(reading.times, reading.scores), duration)) bounds.push_back(cut);
  bounds.push_back(duration);
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) run.shot(bounds[k], bounds[k + 1]);

  checkCancellation(stopToken);
  bool anySample = std::any_of(run.result.shots.begin(), run.result.shots.end(),
                               [](const ReframeAnalysis::Shot& shot) { return !shot.samples.empty(); });
  // One sample anywhere is enough to go on; the error carries the reason of the latest failure.
  if (!anySample) throw AnalyzeError::allFramesFailed(run.lastFailure);

  CamFrames handed = run.cam.handedOver();
  // Has to run before the speaker search, which reads `result.shots`: a facecam found here
  // replaces those shots.
  run.overlaySearch(handed);
  run.result.speakers =
      ActiveSpeaker::speakingTracks(request.url, request.start, run.result.shots, request.audio.value_or(request.url),
                                    request.audioStart.value_or(request.start), {}, stopToken, speakerScorer);
  run.result.content = picture(handed.frames, greyWidth, handed.height);
  run.result.firstFrame = firstFrame(*reader, request.url, request.start, stopToken);
  run.result.failedFrames = run.failedFrames;
  run.result.recurringText = request.recurringText;
  return run.result;
}

}  // namespace dedava::ReframeAnalyzer
