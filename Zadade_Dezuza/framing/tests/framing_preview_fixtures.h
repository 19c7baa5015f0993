// Fixtures shared by the framing preview's tests: a reframe plan of a 16:9
// recording exported 9:16 with a fill, a fit, a split and a stack shot, a
// caption track over it, and the player's inputs around them.
#pragma once

#include "framing/dezuza_framed_scene.h"

#include <vector>

namespace dezuza::framing_testing {

// Shots of two seconds each on the clip's clock: fill [0, 2), fit [2, 4),
// split [4, 6), stack [6, 8).
inline dedava::ReframePlan fourShotPlan() {
  dedava::ReframePlan plan;
  plan.sourceSize = {1920, 1080};
  plan.outputSize = {1080, 1920};
  auto window = [](int x, int width, int height) {
    return dedava::ReframePlan::Window{width, height, {dedava::ReframePlan::Keyframe{0, static_cast<double>(x), 0}}};
  };
  plan.shots.push_back({0, 2, dedava::ReframePlan::Layout::fill(window(480, 608, 1080)), dedava::ReframePlan::Kind::fill});
  plan.shots.push_back({2, 4, dedava::ReframePlan::Layout::fit(dedava::FrameRect(0, 0, 1920, 1080)), dedava::ReframePlan::Kind::fit});
  plan.shots.push_back({4, 6,
                        dedava::ReframePlan::Layout::stack({{0.5, window(0, 960, 1080)}, {0.5, window(960, 960, 1080)}}),
                        dedava::ReframePlan::Kind::split});
  plan.shots.push_back({6, 8,
                        dedava::ReframePlan::Layout::stack({{0.3, window(0, 1920, 1080), true}, {0.7, window(600, 608, 1080)}}),
                        dedava::ReframePlan::Kind::stack});
  return plan;
}

// The fill shot's crop in source unit space.
inline dedava::FrameRect fillCrop() { return dedava::FrameRect(480.0 / 1920, 0, 608.0 / 1920, 1); }

// One cue per second of the clip, "one two" with the second word spoken.
inline dedava::CaptionPreviewTrack captionTrack(dedava::FFmpegTool::PictureSize renderSize = {1080, 1920}) {
  dedava::CaptionPreviewTrack track;
  track.style = dedava::CaptionStyle::tiktokPop();
  track.renderSize = renderSize;
  for (int second = 0; second < 8; ++second) {
    dedava::CaptionPreviewCue cue;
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
  plan.framing = DezuzaLiveFraming::Framing::framed(dedava::ExportReframe::reframed(fourShotPlan()));
  plan.captionStyle = dedava::CaptionStyle::tiktokPop();
  plan.rangeStart = 10;
  plan.rangeEnd = 18;
  inputs.plan = plan;
  inputs.videoSize = dedava::FrameSize{1920, 1080};
  inputs.captions = DezuzaLiveFraming::Captions::of(captionTrack());
  inputs.framingView = view;
  inputs.position = position;
  return inputs;
}

}  // namespace dezuza::framing_testing
