// The facecam search: faces that stay at one place, framed by a closed
// region, by lines grown around them, or estimated from a corner position,
// then confirmed by motion and by the absence of other faces.
#include "reframing/overlay_detector.h"

#include <algorithm>
#include <cmath>

namespace dedava::OverlayDetector {

namespace {

// box is the running mean that new faces are matched against; boxes keeps the single faces for the
// median taken later.
struct Track {
  FrameRect box;
  std::vector<FrameRect> boxes;
};

// Works on its own copy, as sorting changes the order. The list must not be empty, and an even
// count gives the upper middle value: the third of four.
double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The medians are taken separately for position and size, so a few stray detections do not pull
// the box, though the result may equal none of the inputs.
FrameRect medianBox(const std::vector<FrameRect>& boxes) {
  std::vector<double> xs, ys, ws, hs;
  for (const FrameRect& box : boxes) {
    xs.push_back(box.minX());
    ys.push_back(box.minY());
    ws.push_back(box.width());
    hs.push_back(box.height());
  }
  return FrameRect(medianOf(xs), medianOf(ys), medianOf(ws), medianOf(hs));
}

std::vector<Track> faceTracks(const std::vector<std::vector<FrameRect>>& faces) {
  std::vector<Track> tracks;
  for (const auto& frameFaces : faces) {
    for (const FrameRect& face : frameFaces) {
      // A face joins the first track that fits, not the nearest. The height may differ by a factor
      // of 1.6: a track of height 0.10 takes faces between 0.0625 and 0.16.
      auto joined = std::find_if(tracks.begin(), tracks.end(), [&](const Track& track) {
        double h = track.box.height();
        return std::fabs(track.box.midX() - face.midX()) < 0.04 && std::fabs(track.box.midY() - face.midY()) < 0.06 &&
               h / 1.6 < face.height() && face.height() < h * 1.6;
      });
      if (joined == tracks.end()) {
        tracks.push_back({face, {face}});
        continue;
      }
      // k is the number of faces before this one, so the mean has to be updated before the face is
      // stored: 0.20 over 3 faces with 0.24 added gives 0.21.
      double k = double(joined->boxes.size());
      auto mean = [&](double stored, double added) { return (stored * k + added) / (k + 1); };
      joined->box = FrameRect(mean(joined->box.minX(), face.minX()), mean(joined->box.minY(), face.minY()),
                              mean(joined->box.width(), face.width()), mean(joined->box.height(), face.height()));
      joined->boxes.push_back(face);
    }
  }
  return tracks;
}

// The estimated window around a face in a corner, or none.
std::optional<FrameRect> estimatedWindow(const Maps& maps, const FrameRect& m, std::size_t trackSize, std::size_t n) {
  // A guessed window needs more support than the quarter asked of a track: at least 8 faces for 20
  // frames.
  if (double(trackSize) < 0.4 * double(n)) return std::nullopt;
  bool corner = (m.midX() < 0.25 || m.midX() > 0.75) && (m.midY() < 0.4 || m.midY() > 0.6);
  if (!corner || m.height() < 0.06 || m.height() > 0.35 || maps.meanActivity(m) < 2) return std::nullopt;
  // Half the window's width is 1.5 face heights, converted from a share of the height to a share
  // of the width. On a 160 × 90 grid a face height of 0.2 gives 0.16875.
  double s = m.height() * maps.H / maps.W * 1.5;
  double left = m.midX() - s, right = m.midX() + s;
  // The window is three face heights tall, with more room below for the shoulders than above.
  double top = m.minY() - 0.5 * m.height(), bottom = m.maxY() + 1.5 * m.height();
  // A side that comes within 0.12 of the frame border is moved onto it, as the window is assumed
  // to sit in the corner.
  if (left < 0.12) left = 0;
  if (top < 0.12) top = 0;
  if (right > 0.88) right = 1;
  if (bottom > 0.88) bottom = 1;
  right = std::min(right, 1.0);
  bottom = std::min(bottom, 1.0);
  int x0 = int(left * maps.W), y0 = int(top * maps.H);
  int xr = int(right * maps.W) - 1, yb = int(bottom * maps.H) - 1;
  FrameRect window(double(x0) / maps.W, double(y0) / maps.H, double(std::max(xr - x0, 1)) / maps.W,
                   double(std::max(yb - y0, 1)) / maps.H);
  if (window.area() > 0.3) return std::nullopt;
  return window;
}

bool confirmed(const Maps& maps, const Facecam& candidate, bool framed,
               const std::vector<std::vector<FrameRect>>& faces) {
  double outside = maps.meanActivityOutside(candidate.bounds);
  double inside = maps.meanActivity(candidate.face);
  // A framed window over a lively picture needs no check for other faces; its drawn border and the
  // motion of the face are enough.
  if (framed && outside >= 6 && inside >= 2) return true;
  // Over a quiet picture the face has to stand out: with 4 outside it needs 8 inside, and with 0.5
  // outside it still needs 2.
  bool moving = outside >= 6 ? inside >= 2 : inside >= std::max(2.0, 2 * outside);
  if (!moving) return false;
  // Counts frames, not faces, that show a face of at least 0.6 of the candidate's height centred
  // outside its window. Up to a fifth is tolerated, so 4 of 20 frames.
  std::size_t others = std::count_if(faces.begin(), faces.end(), [&](const std::vector<FrameRect>& frameFaces) {
    return std::any_of(frameFaces.begin(), frameFaces.end(), [&](const FrameRect& face) {
      return !candidate.bounds.contains(FramePoint{face.midX(), face.midY()}) &&
             face.height() >= 0.6 * candidate.face.height();
    });
  });
  return double(others) <= 0.2 * double(faces.size());
}

}  // namespace

std::vector<Facecam> facecams(const std::vector<GreyFrame>& allFrames, int width, int height,
                              const std::vector<std::vector<FrameRect>>& allFaces) {
  if (allFaces.size() != allFrames.size() || width < 9 || height < 9) return {};
  // A frame of another size (the picture changed size) is left out with its faces.
  std::vector<GreyFrame> frames;
  std::vector<std::vector<FrameRect>> faces;
  for (std::size_t i = 0; i < allFrames.size(); ++i) {
    // Frame and face list are dropped together, so the two lists keep matching by index and n
    // counts the frames the maps use.
    if (allFrames[i].size() != std::size_t(width) * height) continue;
    frames.push_back(allFrames[i]);
    faces.push_back(allFaces[i]);
  }
  std::size_t n = frames.size();
  if (n < 4) return {};
  Maps maps(frames, width, height);
  std::vector<FrameRect> regions = maps.closedRegions();

  std::vector<Track> tracks = faceTracks(faces);
  // A track needs faces in at least a quarter of the frames.
  std::erase_if(tracks, [&](const Track& track) { return 4 * track.boxes.size() < n; });
  // The best supported tracks come first, which matters below: the first confirmed candidate
  // founds a merged window and later ones can only extend it.
  std::stable_sort(tracks.begin(), tracks.end(),
                   [](const Track& a, const Track& b) { return a.boxes.size() > b.boxes.size(); });

  std::vector<Facecam> framed, estimated;
  for (const Track& track : tracks) {
    FrameRect m = medianBox(track.boxes);
    if (m.height() < 0.04) continue;
    auto region = std::find_if(regions.begin(), regions.end(), [&](const FrameRect& r) {
      // The region may be at most about 6.7 times as tall as the face, so a face of height 0.06
      // accepts up to 0.4. A small face inside a large panel is thus not taken for a camera
      // window.
      return r.insetBy(-0.005, -0.005).contains(m) && r.height() <= m.height() / 0.15;
    });
    if (region != regions.end()) {
      framed.push_back({*region, m});
      continue;
    }
    Maps::Region grown = maps.grow(m);
    int lines = std::count(grown.sides.begin(), grown.sides.end(), Maps::Side::line);
    // closed counts the sides placed by a line or by activity. The rule below asks for two of
    // these with at least one drawn line, so motion alone does not make a framed window.
    int closed = 4 - int(std::count(grown.sides.begin(), grown.sides.end(), Maps::Side::frame));
    FrameRect bounds(double(grown.x1) / width, double(grown.y1) / height,
                     double(std::max(grown.x2 - grown.x1, 1)) / width, double(std::max(grown.y2 - grown.y1, 1)) / height);
    if (lines >= 1 && closed >= 2 && bounds.area() <= 0.15) {
      framed.push_back({bounds, m});
      continue;
    }
    // The guess from the corner position is the last resort, used when neither a region nor grown
    // sides fit.
    if (auto window = estimatedWindow(maps, m, track.boxes.size(), n)) estimated.push_back({*window, m});
  }

  std::vector<Facecam> merged;
  auto mergeIn = [&](const std::vector<Facecam>& candidates, bool isFramed) {
    for (const Facecam& candidate : candidates) {
      if (!confirmed(maps, candidate, isFramed, faces)) continue;
      auto into = std::find_if(merged.begin(), merged.end(), [&](const Facecam& cam) {
        return cam.bounds.insetBy(-0.01, -0.01).intersects(candidate.bounds);
      });
      if (into == merged.end()) {
        merged.push_back(candidate);
        continue;
      }
      FrameRect bounds = into->bounds.united(candidate.bounds);
      // A candidate that would make the union too large is dropped and the earlier window stays as
      // it was. The limit applies to unions alone; a single estimated window may cover up to 0.3.
      if (bounds.area() > 0.15) continue;
      *into = {bounds, into->face.united(candidate.face)};
    }
  };
  // Framed windows go in first, so an estimate that touches one extends it or is dropped instead
  // of standing beside it.
  mergeIn(framed, true);
  mergeIn(estimated, false);
  // Two or more separate windows leave it open which one is the facecam, so the result is then
  // empty, as it is for none.
  if (merged.size() != 1) return {};
  return merged;
}

}  // namespace dedava::OverlayDetector
