// Fixtures shared by the framing preview's tests: a reframe plan of a 16:9
// recording exported 9:16 with a fill, a fit, a split and a stack shot, a
// caption track over it, and the player's inputs around them.
#pragma once

#include "framing/dezuza_framed_scene.h"

#include <vector>

namespace dedava::dezuza::framing_testing {

// Shots of two seconds each on the clip's clock: fill [0, 2), fit [2, 4),
// split [4, 6), stack [6, 8).
inline ReframePlan fourShotPlan() {
  ReframePlan plan;
  plan.sourceSize = {1920, 1080};
  plan.outputSize = {1080, 1920};
  auto window = [](int x, int width, int height) {
    return ReframePlan::Window{width, height, {ReframePlan::Keyframe{0, static_cast<double>(x), 0}}};
  };
  plan.shots.push_back({0, 2, ReframePlan::Layout::fill(window(480, 608, 1080)), ReframePlan::Kind::fill});
  plan.shots.push_back({2, 4, ReframePlan::Layout::fit(FrameRect(0, 0, 1920, 1080)), ReframePlan::Kind::fit});
  plan.shots.push_back({4, 6, ReframePlan::Layout::stack({{0.5, window(0, 960, 1080)}, {0.5, window(960, 960, 1080)}}),
                        ReframePlan::Kind::split});
  plan.shots.push_back({6, 8,
                        ReframePlan::Layout::stack({{0.3, window(0, 1920, 1080), true}, {0.7, window(600, 608, 1080)}}),
                        ReframePlan::Kind::stack});
  return plan;
}

// The fill shot's crop in source unit space.
inline FrameRect fillCrop() { return FrameRect(480.0 / 1920, 0, 608.0 / 1920, 1); }

// One cue per second of the clip, "one two" with the second word spoken.
inline CaptionPreviewTrack captionTrack(FFmpegTool::PictureSize renderSize = {1080, 1920}) {
  CaptionPreviewTrack track;
  track.style = CaptionStyle::tiktokPop();
  track.renderSize = renderSize;
  for (int second = 0; second < 8; ++second) {
    CaptionPreviewCue cue;
    cue.start = second;
    cue.end = second + 1;
    cue.lines = {{{0, "one", ""}, {1, "two", " "}}};
    cue.activeWordIndex = 1;
    cue.fontSize = 120;
    cue.verticalAnchor = 0.8;
    track.cues.push_back(cue);
  }
  return track;
}

// A clip from 10 s to 18 s of the recording, framed by the plan.
inline DezuzaFramedScene::Inputs framedInputs(DezuzaFramingView view, double position) {
  DezuzaFramedScene::Inputs inputs;
  DezuzaLiveFraming::Plan plan;
  plan.framing = DezuzaLiveFraming::Framing::framed(ExportReframe::reframed(fourShotPlan()));
  plan.captionStyle = CaptionStyle::tiktokPop();
  plan.rangeStart = 10;
  plan.rangeEnd = 18;
  inputs.plan = plan;
  inputs.videoSize = FrameSize{1920, 1080};
  inputs.captions = DezuzaLiveFraming::Captions::of(captionTrack());
  inputs.framingView = view;
  inputs.position = position;
  return inputs;
}

}  // namespace dedava::dezuza::framing_testing
