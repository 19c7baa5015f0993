// The picture side of the speaker finder: faces of successive 1/25 s ticks
// linked into tracks that follow one person through a shot, each track's
// centre and size smoothed, and the grey 112 × 112 face crop cut around that
// centre from each frame. Pixels of the decoded frame, origin top-left.
#pragma once

#include "reframing/frame_rect.h"

#include <array>
#include <cstdint>
#include <vector>

namespace dedava {
struct VideoFrame;
}

namespace dedava::ActiveSpeaker {

constexpr int cropSide = 112;
constexpr int cropBytes = cropSide * cropSide;
using FaceCrop = std::array<std::uint8_t, cropBytes>;

struct Track {
  std::vector<int> frames;  // consecutive tick indexes, first to last
  std::vector<FrameRect> boxes;  // one per tick, detected or interpolated
  bool operator==(const Track&) const = default;
};

struct Centre {
  double x = 0;
  double y = 0;
  double size = 0;  // half the larger side of the face box
  bool operator==(const Centre&) const = default;
};

// The faces of a decoded frame, in pixels.
std::vector<FrameRect> faces(const VideoFrame& frame);

// Links one list of faces per tick into tracks, in the order found.
std::vector<Track> tracks(const std::vector<std::vector<FrameRect>>& facesPerTick);

// A 13-point running median of each box's centre and half-size, zero-padded.
std::vector<Centre> smoothed(const std::vector<FrameRect>& boxes);

// The grey face crop around `centre` of a BGRA picture.
FaceCrop crop(const std::uint8_t* bgra, int width, int height, int bytesPerRow, const Centre& centre);

}  // namespace dedava::ActiveSpeaker
