// Who the subjects of a shot are, its whole picture, the window that follows
// the subjects, and the tests the planner chooses and joins framings by.
#include "reframing/reframe_planner.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava {

namespace {

// Keeps the divisor in overlap above zero.
constexpr double kLayoutEpsilon = std::numeric_limits<double>::epsilon();

// Trims a box to the unit frame. A null intersection yields no box, so callers can drop it instead
// of carrying a degenerate rectangle.
std::optional<FrameRect> clipped(const FrameRect& box) {
  auto inside = box.intersection(FrameRect::unit());
  if (inside.isNull()) return std::nullopt;
  return inside;
}

double offCentre(const FrameRect& box) { return std::abs(box.midX() - 0.5); }

// Zero when the shot has no faces; subjects then falls back to its fixed minimum height.
double tallestFace(const ReframeAnalysis::Shot& shot) {
  double tallest = 0;
  for (const auto& sample : shot.samples) {
    for (const auto& face : sample.faces) tallest = std::max(tallest, face.height());
  }
  return tallest;
}

// A single face anywhere makes the whole shot a face shot, so samples without faces do not switch
// to people on their own.
bool hasFaces(const ReframeAnalysis::Shot& shot) {
  return std::any_of(shot.samples.begin(), shot.samples.end(),
                     [](const ReframeAnalysis::Sample& sample) { return !sample.faces.empty(); });
}

// Faces tall enough to be subjects; when they all sit near the edges, a
// smaller face nearer the middle is preferred.
std::vector<FrameRect> faceSubjects(const ReframeAnalysis::Sample& sample, double smallest) {
  std::vector<FrameRect> kept;
  for (const auto& face : sample.faces) {
    if (face.height() >= smallest) kept.push_back(face);
  }
  // The empty check matters because all_of is true for an empty list. A distance of 0.3 or more
  // means a centre at or outside 0.2 and 0.8 of the width.
  bool allAtEdges = !kept.empty() && std::all_of(kept.begin(), kept.end(), [](const FrameRect& face) {
    return offCentre(face) >= 0.3;
  });
  if (!allAtEdges) return kept;
  const FrameRect* central = nullptr;
  for (const auto& face : sample.faces) {
    // The replacement is the face nearest the middle, not the tallest: a centre at 0.55 beats one
    // at 0.65 whatever their heights. On a tie the earlier face stays.
    if (offCentre(face) < 0.3 && face.height() >= 0.025 && (central == nullptr || offCentre(face) < offCentre(*central))) {
      central = &face;
    }
  }
  if (central != nullptr) return {*central};
  return kept;
}

// With a box near the middle, side boxes that are much smaller than the
// tallest central one are dropped.
std::vector<FrameRect> preferCentre(const std::vector<FrameRect>& boxes) {
  // Index of the tallest box whose centre lies within 0.15 of the middle; without one there is
  // nothing to prefer and the list goes back unchanged.
  std::optional<std::size_t> lead;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (offCentre(boxes[i]) <= 0.15 && (!lead || boxes[i].height() > boxes[*lead].height())) lead = i;
  }
  if (!lead) return boxes;
  std::vector<FrameRect> kept;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    // With a lead 0.3 tall, a box centred at 0.85 stays when it is taller than 0.27, so 0.28 is
    // kept and 0.25 dropped. Boxes less than 0.3 off centre stay at any height.
    if (i == *lead || offCentre(boxes[i]) < 0.3 || boxes[i].height() > 0.9 * boxes[*lead].height()) {
      kept.push_back(boxes[i]);
    }
  }
  return kept;
}

// Keeps boxes that something in at least a third of the samples overlaps
// horizontally; a face seen once is a passer-by.
ReframePlanner::Subjects persistent(const ReframePlanner::Subjects& lists) {
  if (lists.size() < 3) return lists;
  // One list per sample, even when it ends up empty, so index i still names the same sample for
  // gapsFilled.
  ReframePlanner::Subjects kept(lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    for (const auto& box : lists[i]) {
      std::size_t seen = 0;
      for (const auto& other : lists) {
        // Only the horizontal extent counts, so a subject that moves up or down still matches. The
        // comparisons are strict: boxes that merely touch do not overlap.
        bool overlapping = std::any_of(other.begin(), other.end(), [&](const FrameRect& candidate) {
          return candidate.minX() < box.maxX() && box.minX() < candidate.maxX();
        });
        if (overlapping) ++seen;
      }
      // A box's own sample is among those counted. With 3 samples the bar is 1.02, so a second
      // sample must agree; with 10 it is 3.4, so 4 are needed.
      if (static_cast<double>(seen) >= 0.34 * static_cast<double>(lists.size())) kept[i].push_back(box);
    }
  }
  return kept;
}

// An empty sample borrows the list of the nearest sample with subjects within
// 1.5 s.
ReframePlanner::Subjects gapsFilled(const ReframeAnalysis::Shot& shot, const ReframePlanner::Subjects& lists) {
  // Neighbours are looked up in lists, not in this copy, so a borrowed list is not passed on. With
  // samples a second apart and subjects only at 0 s, the one at 1 s is filled and the one at 2 s
  // stays empty.
  ReframePlanner::Subjects filled = lists;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (!lists[i].empty()) continue;
    std::optional<std::size_t> nearest;
    double nearestDistance = 0;
    for (std::size_t j = 0; j < lists.size(); ++j) {
      if (lists[j].empty()) continue;
      double distance = std::abs(shot.samples[j].time - shot.samples[i].time);
      if (distance > 1.5) continue;
      // The strict comparison gives equal distances to the earlier sample.
      if (!nearest || distance < nearestDistance) {
        nearest = j;
        nearestDistance = distance;
      }
    }
    if (nearest) filled[i] = lists[*nearest];
  }
  return filled;
}

}  // namespace

std::optional<FrameRect> wideSubjectBox(const FrameRect& box) {
  return clipped(FrameRect(box.midX() - 1.1 * box.width(), box.minY() - 0.45 * box.height(), 2.2 * box.width(),
                           2.35 * box.height()));
}

// The tighter margin subjectWindow falls back to: 0.15 widths on each side, 0.35 heights above and
// 0.2 below.
std::optional<FrameRect> closeSubjectBox(const FrameRect& box) {
  return clipped(FrameRect(box.minX() - 0.15 * box.width(), box.minY() - 0.35 * box.height(), 1.3 * box.width(),
                           1.55 * box.height()));
}

// Takes the middle 40 % of the width and the top quarter of the height, so a person 0.2 wide and
// 0.8 tall gives a head 0.08 by 0.2.
std::optional<FrameRect> headEstimate(const FrameRect& person) {
  return clipped(FrameRect(person.midX() - 0.2 * person.width(), person.minY(), 0.4 * person.width(),
                           0.25 * person.height()));
}

// Picks candidates per sample, thins them by position, then compares across samples. The result
// has one list per sample, in sample order, which gapsFilled and subjectWindow rely on when they
// pair the two by index.
ReframePlanner::Subjects ReframePlanner::subjects(const ReframeAnalysis::Shot& shot) {
  const bool faces = hasFaces(shot);
  // Measured over the whole shot, so a sample holding only small background faces yields none by
  // size. A tallest face of 0.2 sets 0.09; one of 0.05 would set 0.0225 and is raised to 0.04.
  const double smallest = std::max(0.45 * tallestFace(shot), 0.04);
  Subjects lists;
  for (const auto& sample : shot.samples) {
    std::vector<FrameRect> list;
    if (faces) {
      list = faceSubjects(sample, smallest);
    } else {
      for (const auto& person : sample.people) {
        if (person.height() < 0.3) continue;
        if (auto head = headEstimate(person)) list.push_back(*head);
      }
    }
    lists.push_back(preferCentre(list));
  }
  // Persistence is tested before gaps are filled; otherwise borrowed copies would count as
  // sightings and help a passing face reach the bar.
  return gapsFilled(shot, persistent(lists));
}

// Returns a pixel rectangle: the embedded picture when one lasts the whole shot and holds
// everything detected, otherwise the full region from fitRegion.
FrameRect ReframePlanner::wholePicture(const ReframeAnalysis::Shot& shot, FrameSize source,
                                       const std::vector<ReframeAnalysis::Picture>& pictures) {
  const FrameRect whole = ReframeGeometry::fitRegion({}, source);
  // Allows a millisecond at either end, so rounding in the times does not disqualify a picture
  // that spans the shot.
  auto spanning = std::find_if(pictures.begin(), pictures.end(), [&](const ReframeAnalysis::Picture& picture) {
    return picture.start <= shot.start + 0.001 && picture.end >= shot.end - 0.001;
  });
  if (spanning == pictures.end()) return whole;
  // The negative inset grows the bounds by 0.01 on each side, so a detection may stick out
  // slightly.
  const FrameRect margin = spanning->bounds.insetBy(-0.01, -0.01);
  for (const auto& sample : shot.samples) {
    std::vector<FrameRect> seen = sample.faces;
    seen.insert(seen.end(), sample.people.begin(), sample.people.end());
    for (const auto& line : sample.text) seen.push_back(line.bounds);
    for (const auto& box : seen) {
      // One face, person or text line outside shows that the embedded picture is not all there is
      // to see, and cropping to it would cut that off.
      if (!margin.contains(box)) return whole;
    }
  }
  const auto& bounds = spanning->bounds;
  // Edges round inwards, left and top up, right and bottom down, so no strip from outside the
  // picture gets in. A left edge of 0.1255 in 1920 pixels is 240.96 and becomes 241 before evenUp.
  double left = evenUp(std::ceil(bounds.minX() * source.width));
  double top = evenUp(std::ceil(bounds.minY() * source.height));
  double right = evenDown(std::floor(bounds.maxX() * source.width));
  double bottom = evenDown(std::floor(bounds.maxY() * source.height));
  return pixelsInside(left, top, right, bottom, whole);
}

// Tries generous boxes first and tight ones second; the result is empty when neither set yields a
// window.
std::optional<ReframePlan::Window> ReframePlanner::subjectWindow(const ReframeAnalysis::Shot& shot,
                                                                 const Subjects& subjects, FrameSize source,
                                                                 double aspect) {
  const auto size = ReframeGeometry::windowSize(source, aspect);
  // The window's width as a share of the frame, to compare with the normalised boxes.
  const double widest = size.width / source.width;
  const std::size_t count = std::min(shot.samples.size(), subjects.size());
  std::vector<ReframeGeometry::Required> wide;
  for (std::size_t i = 0; i < count; ++i) {
    ReframeGeometry::Required required{shot.samples[i].time, {}};
    for (const auto& box : subjects[i]) {
      if (auto enlarged = wideSubjectBox(box)) required.boxes.push_back(*enlarged);
    }
    // Samples without boxes are passed on too, with their times.
    wide.push_back(std::move(required));
  }
  if (auto window = ReframeGeometry::window(wide, source, size)) return window;

  std::vector<ReframeGeometry::Required> close;
  for (std::size_t i = 0; i < count; ++i) {
    ReframeGeometry::Required required{shot.samples[i].time, {}};
    for (const auto& box : subjects[i]) {
      auto enlarged = closeSubjectBox(box);
      if (!enlarged) continue;
      FrameRect kept = *enlarged;
      // Caps a box at 95 % of the window but not below 70 % of the subject. With a window 0.32
      // wide the cap is 0.304: a subject 0.25 wide is cut from 0.325 to 0.304, while one 0.5 wide
      // keeps 0.35, more than the window holds.
      if (kept.width() > 0.95 * widest) {
        double width = std::max(0.95 * widest, 0.7 * box.width());
        kept = FrameRect(box.midX() - width / 2, kept.minY(), width, kept.height());
      }
      required.boxes.push_back(kept);
    }
    close.push_back(std::move(required));
  }
  return ReframeGeometry::window(close, source, size);
}

// Decides in order: no samples, mostly crowds of tiny faces, no subjects at all, then mostly
// screen-like frames. The first three settle it at once, so the screen test runs only for shots
// with a subject.
bool ReframePlanner::shownWhole(const ReframeAnalysis::Shot& shot, const Subjects& subjects) {
  if (shot.samples.empty()) return true;
  const std::size_t count = shot.samples.size();
  std::size_t crowds = 0;
  for (const auto& sample : shot.samples) {
    double tallest = 0;
    for (const auto& face : sample.faces) tallest = std::max(tallest, face.height());
    if (sample.faces.size() > 4 && tallest < 0.08) ++crowds;
  }
  // Strictly more than half: 2 crowded samples out of 4 are not enough.
  if (2 * crowds > count) return true;
  if (std::all_of(subjects.begin(), subjects.end(), [](const auto& list) { return list.empty(); })) return true;

  bool groupOrLarge = false;
  for (const auto& list : subjects) {
    if (list.size() >= 2) groupOrLarge = true;
    for (const auto& box : list) {
      if (box.height() >= 0.09) groupOrLarge = true;
    }
  }
  // A group or a subject at least 0.09 tall in any one sample asks for strong evidence of a
  // screen; a lone small subject gives way at 0.1.
  const double threshold = groupOrLarge ? 0.7 : 0.1;
  std::size_t read = 0;
  std::size_t screens = 0;
  for (const auto& sample : shot.samples) {
    if (!sample.readText) continue;
    ++read;
    if (sample.screenLike >= threshold) ++screens;
  }
  // Counts only samples whose text was read. When none was, this compares 0 with 0 and is false.
  return 2 * screens > read;
}

namespace {

// Sizes must match exactly and only the position has slack. A window with more than one keyframe
// moves and is not alike to anything, itself included.
bool stillWindowsAlike(const ReframePlan::Window& first, const ReframePlan::Window& second, double tolerance) {
  return first.width == second.width && first.height == second.height && first.keyframes.size() == 1 &&
         second.keyframes.size() == 1 && std::abs(first.keyframes[0].x - second.keyframes[0].x) <= tolerance &&
         std::abs(first.keyframes[0].y - second.keyframes[0].y) <= tolerance;
}

}  // namespace

bool ReframePlanner::alike(const ReframePlan::Layout& first, const ReframePlan::Layout& second, FrameSize source) {
  // In pixels, and taken from the width for vertical distances as well: 38.4 for a source 1920
  // wide.
  const double tolerance = 0.02 * source.width;
  if (first.fillWindow() && second.fillWindow()) {
    return stillWindowsAlike(*first.fillWindow(), *second.fillWindow(), tolerance);
  }
  if (first.fitRect() && second.fitRect()) {
    const auto& a = *first.fitRect();
    const auto& b = *second.fitRect();
    return std::abs(a.minX() - b.minX()) <= tolerance && std::abs(a.width() - b.width()) <= tolerance &&
           std::abs(a.minY() - b.minY()) <= tolerance && std::abs(a.height() - b.height()) <= tolerance;
  }
  if (first.stackRows() && second.stackRows()) {
    const auto& a = *first.stackRows();
    const auto& b = *second.stackRows();
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].height != b[i].height || !stillWindowsAlike(a[i].window, b[i].window, tolerance)) return false;
    }
    return true;
  }
  // Layouts of different kinds are not alike, even if they would show nearly the same area.
  return false;
}

// Required boxes are normalised and layouts are in pixels, so each box is scaled before the test.
// With no boxes at all the answer is true.
bool ReframePlanner::covers(const ReframePlan::Shot& shot, const std::vector<ReframeGeometry::Required>& required,
                            FrameSize source) {
  std::vector<FrameRect> shown;
  if (const auto* window = shot.layout.fillWindow()) {
    // A moving window is judged by where it stands at the end of the shot.
    shown.push_back(window->rect(shot.end));
  } else if (const auto* rect = shot.layout.fitRect()) {
    shown.push_back(*rect);
  } else {
    for (const auto& row : *shot.layout.stackRows()) shown.push_back(row.window.rect(shot.end));
  }
  for (const auto& sample : required) {
    for (const auto& box : sample.boxes) {
      FrameRect inPixels(box.minX() * source.width, box.minY() * source.height, box.width() * source.width,
                         box.height() * source.height);
      // A box has to fit inside a single rectangle, with one pixel of slack per side; two stacked
      // rows cannot cover it between them.
      bool inside = std::any_of(shown.begin(), shown.end(),
                                [&](const FrameRect& rect) { return rect.insetBy(-1, -1).contains(inPixels); });
      if (!inside) return false;
    }
  }
  return true;
}

double ReframePlanner::overlap(const FrameRect& first, const FrameRect& second) {
  auto common = first.intersection(second);
  if (common.isEmpty()) return 0;
  return common.area() / std::max(std::min(first.area(), second.area()), kLayoutEpsilon);
}

}  // namespace dedava
