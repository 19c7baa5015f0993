/*
 * Turns face boxes from single ticks into per-person tracks, then steadies each track and cuts the
 * grey crops from it. Linking is greedy: `tracks` keeps its own copy of the faces and peels one
 * chain after another off it with `pass`, until no face is left. A chain with enough detections
 * has its missing ticks filled by interpolation. `smoothed` and `crop` share no state with the
 * linking; they work on a list of boxes and on one centre within one picture.
 */
#include "reframing/face_tracks.h"

#include "media/video_frames.h"
#include "reframing/frame_detectors.h"

#include <algorithm>
#include <cmath>

namespace dedava::ActiveSpeaker {

namespace {

// The largest distance in ticks between two linked detections: after one at tick 20, a face at
// tick 30 can still join, one at tick 31 ends the track.
constexpr int largestGap = 10;
// Counts real detections, not the interpolated ticks between them.
constexpr int fewestDetections = 11;
// Odd, so the window has a middle element and reaches equally far to both sides.
constexpr int medianSpan = 13;
constexpr int padGrey = 110;

// Shared area over the area of the union. Two 10 × 10 boxes 2 apart sideways give 80 / 120 = 0.67;
// 5 apart they give 50 / 150 = 0.33, too little to link.
double overlap(const FrameRect& a, const FrameRect& b) {
  FrameRect both = a.intersection(b);
  if (both.isNull() || both.isEmpty()) return 0;
  double shared = both.area();
  return shared / (a.area() + b.area() - shared);
}

struct Detection {
  int tick;
  FrameRect box;
};

// One pass: a track grown from the first face left, taking at each later
// tick the face that overlaps its last box best.
std::vector<Detection> pass(std::vector<std::vector<FrameRect>>& left) {
  // Faces taken are erased from `left`, so no face lands in two tracks, and each pass that finds a
  // face leaves fewer for the next.
  std::vector<Detection> track;
  for (int i = 0; i < static_cast<int>(left.size()); ++i) {
    auto& faces = left[i];
    if (faces.empty()) continue;
    if (!track.empty() && i - track.back().tick > largestGap) break;
    std::size_t taken = 0;
    if (!track.empty()) {
      double best = 0.5;
      bool found = false;
      for (std::size_t j = 0; j < faces.size(); ++j) {
        double value = overlap(faces[j], track.back().box);
        if (value > best) {
          best = value;
          taken = j;
          found = true;
        }
      }
      // Faces that don't match stay for a later pass, and the gap keeps growing from the last
      // detection.
      if (!found) continue;
    }
    track.push_back({i, faces[taken]});
    faces.erase(faces.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  return track;
}

Track filledIn(const std::vector<Detection>& detections) {
  Track track;
  for (std::size_t d = 0; d < detections.size(); ++d) {
    const Detection& a = detections[d];
    track.frames.push_back(a.tick);
    track.boxes.push_back(a.box);
    if (d + 1 == detections.size()) break;
    const Detection& b = detections[d + 1];
    // With detections at ticks 4 and 8, tick 5 gets f = 0.25. The divisor is at least 1, as a pass
    // takes at most one face per tick.
    for (int k = a.tick + 1; k < b.tick; ++k) {
      double f = static_cast<double>(k - a.tick) / (b.tick - a.tick);
      auto mix = [f](double from, double to) { return from + f * (to - from); };
      track.frames.push_back(k);
      track.boxes.emplace_back(mix(a.box.minX(), b.box.minX()), mix(a.box.minY(), b.box.minY()),
                               mix(a.box.width(), b.box.width()), mix(a.box.height(), b.box.height()));
    }
  }
  return track;
}

std::vector<double> runningMedian(const std::vector<double>& values) {
  const int n = static_cast<int>(values.size());
  std::vector<double> out(values.size());
  std::array<double, medianSpan> around{};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < medianSpan; ++j) {
      int at = i - medianSpan / 2 + j;
      // Places outside the list count as zero. With positive values the first result is therefore
      // the smallest of the first seven, and a list shorter than seven comes out all zero; tracks
      // from `tracks` have at least eleven boxes.
      around[j] = at >= 0 && at < n ? values[at] : 0.0;
    }
    std::nth_element(around.begin(), around.begin() + medianSpan / 2, around.end());
    out[i] = around[medianSpan / 2];
  }
  return out;
}

}  // namespace

std::vector<FrameRect> faces(const VideoFrame& frame) {
  std::vector<FrameRect> out;
  for (const FrameRect& box : ReframeAnalyzer::faceBoxes(frame)) {
    out.emplace_back(box.minX() * frame.width, box.minY() * frame.height, box.width() * frame.width,
                     box.height() * frame.height);
  }
  return out;
}

std::vector<Track> tracks(const std::vector<std::vector<FrameRect>>& facesPerTick) {
  std::vector<std::vector<FrameRect>> left = facesPerTick;
  std::vector<Track> found;
  while (true) {
    std::vector<Detection> detections = pass(left);
    if (detections.empty()) break;
    // A chain that is too short is dropped, and its faces are not offered again.
    if (static_cast<int>(detections.size()) >= fewestDetections) found.push_back(filledIn(detections));
  }
  return found;
}

std::vector<Centre> smoothed(const std::vector<FrameRect>& boxes) {
  std::vector<double> xs, ys, sizes;
  for (const FrameRect& box : boxes) {
    xs.push_back(box.midX());
    ys.push_back(box.midY());
    sizes.push_back(std::max(box.width(), box.height()) / 2);
  }
  xs = runningMedian(xs);
  ys = runningMedian(ys);
  sizes = runningMedian(sizes);
  std::vector<Centre> out;
  for (std::size_t i = 0; i < boxes.size(); ++i) out.push_back({xs[i], ys[i], sizes[i]});
  return out;
}

FaceCrop crop(const std::uint8_t* bgra, int width, int height, int bytesPerRow, const Centre& centre) {
  FaceCrop out;
  const double s = centre.size;
  // The picture is treated as if it had a border of `g` pixels on all sides, so the crop can run
  // past its edge. The bounds below are in that widened picture; `channel` takes `g` off again.
  // Size 40 at centre (100, 100) gives g = 72, rows 132 to 244 and columns 116 to 228, if the
  // picture is large enough.
  const long g = static_cast<long>(s * 1.8);
  long top = std::max(0L, static_cast<long>(centre.y + g - s));
  long bottom = std::min(static_cast<long>(centre.y + g + 1.8 * s), height + 2 * g);
  long left = std::max(0L, static_cast<long>(centre.x + g - 1.4 * s));
  long right = std::min(static_cast<long>(centre.x + g + 1.4 * s), width + 2 * g);
  const long rows = bottom - top, cols = right - left;
  // A centre of size 0 ends here, with a uniformly grey crop.
  if (rows <= 0 || cols <= 0) {
    out.fill(padGrey);
    return out;
  }
  auto channel = [&](long row, long col, int c) -> double {
    long y = row - g, x = col - g;
    if (y < 0 || y >= height || x < 0 || x >= width) return padGrey;
    return bgra[y * static_cast<long>(bytesPerRow) + x * 4 + c];
  };
  for (int r = 0; r < cropSide; ++r) {
    // Samples the middle 112 of a 224-step grid laid over the region, with pixel centres at one
    // half. For 112 rows, r = 0 gives u = 27.75: a quarter of row 27 and three quarters of row 28.
    double u = std::max((r + 56 + 0.5) * rows / 224.0 - 0.5, 0.0);
    long y0 = std::min(static_cast<long>(std::floor(u)), rows - 1), y1 = std::min(y0 + 1, rows - 1);
    double fy = u - y0;
    for (int q = 0; q < cropSide; ++q) {
      double v = std::max((q + 56 + 0.5) * cols / 224.0 - 0.5, 0.0);
      long x0 = std::min(static_cast<long>(std::floor(v)), cols - 1), x1 = std::min(x0 + 1, cols - 1);
      double fx = v - x0;
      long value[3];
      for (int c = 0; c < 3; ++c) {
        double mixed = (1 - fy) * ((1 - fx) * channel(top + y0, left + x0, c) + fx * channel(top + y0, left + x1, c)) +
                       fy * ((1 - fx) * channel(top + y1, left + x0, c) + fx * channel(top + y1, left + x1, c));
        value[c] = std::lround(mixed);
      }
      // Integer weights for red, green and blue that sum to 16384; adding 8192 rounds to the
      // nearest value.
      long grey = (4899 * value[2] + 9617 * value[1] + 1868 * value[0] + 8192) / 16384;
      out[r * cropSide + q] = static_cast<std::uint8_t>(std::min(grey, 255L));
    }
  }
  return out;
}

}  // namespace dedava::ActiveSpeaker
