// The text recogniser over a grab of the screen: the lines it reads, one per
// text line, for tests that check what a real window shows. Header only: the
// test programs that use it link the core's frame detectors themselves.
#pragma once

#include "reframing/frame_detectors.h"

#include <QImage>

#include <cstring>
#include <string>

namespace dedava::dezuza::testing {

inline VideoFrame videoFrameOf(const QImage& picture) {
  const QImage bgra = picture.convertToFormat(QImage::Format_ARGB32);  // B, G, R, A in memory
  VideoFrame frame;
  frame.width = bgra.width();
  frame.height = bgra.height();
  frame.bgra.resize(static_cast<std::size_t>(frame.width) * frame.height * 4);
  for (int row = 0; row < frame.height; ++row) {
    std::memcpy(frame.bgra.data() + static_cast<std::size_t>(row) * frame.width * 4, bgra.constScanLine(row),
                static_cast<std::size_t>(frame.width) * 4);
  }
  return frame;
}

inline std::string readScreenText(const QImage& screen) {
  std::string read;
  for (const auto& line : ReframeAnalyzer::readLines(videoFrameOf(screen))) read += line.text + "\n";
  return read;
}

}  // namespace dedava::dezuza::testing
