// Grey frames of a generated video, made as the frame analyser makes them:
// every frame upright, 480 cells wide.
#pragma once

#include "media/video_frames.h"
#include "reframing/layout_detectors.h"
#include "testsupport/test_media.h"

#include <cmath>
#include <string>
#include <vector>

namespace dedava::testing {

struct GreyClip {
  std::filesystem::path file;
  int width = 480;
  int height = 0;
  std::vector<ReframeAnalyzer::GreyFrame> frames;
  std::vector<VideoFrame> pictures;  // kept when asked for

  GreyClip(const std::string& name, const std::vector<std::string>& arguments, bool keepPictures = false)
      : file(testMedia(name, arguments)) {
    VideoFrameReader reader(file);
    reader.readSpan(0, 1e9, SpanFrameSize::upright1280, [&](double, VideoFrame&& frame) {
      height = static_cast<int>(std::lround(double(frame.height) * 480 / frame.width));
      frames.push_back(ReframeAnalyzer::grey(frame, width, height));
      if (keepPictures) pictures.push_back(std::move(frame));
    });
  }
};

}  // namespace dedava::testing
